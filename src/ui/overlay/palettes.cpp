/*
 * Maps a theme name to one of two constant palettes that live as long as the program.
 */
#include "ui/overlay/palettes.h"

namespace voxlark {

const Palette& palette_for_theme(std::string_view theme) { return theme == "light" ? LightColors : Colors; }

}  // namespace voxlark
