// Anchor of the voxlark_shell library.
namespace voxlark::shell {
int module_anchor() { return 0; }
}  // namespace voxlark::shell
