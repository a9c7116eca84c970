/*
 * Copies argv into strings without conversion; the console call does nothing.
 */
#include "platform/process_start.h"

namespace voxlark::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void attach_parent_console() {}

}  // namespace voxlark::platform
