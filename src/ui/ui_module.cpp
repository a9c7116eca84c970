// Anchor of the voxlark_ui library, so the library exists before its first widget does.
namespace voxlark::ui {
int module_anchor() { return 0; }
}  // namespace voxlark::ui
