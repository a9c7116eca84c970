// The overlay's two colour palettes, dark (Colors) and light (LightColors).
#pragma once

#include <string_view>

#include <QColor>
#include <QString>

namespace voxlark {

// One palette entry: RGB plus alpha (255 unless the entry says otherwise).
struct PaletteColor {
  int r;
  int g;
  int b;
  int a = 255;

  // The colour with its alpha, for painting.
  QColor color() const { return QColor(r, g, b, a); }
  // Opaque "#rrggbb" for style sheets (alpha dropped).
  QString hex() const { return QColor(r, g, b).name(QColor::HexRgb); }
};

// The eight named colours every overlay element draws with.
struct Palette {
  PaletteColor BACKGROUND;
  PaletteColor ACCENT_RED;
  PaletteColor ACCENT_GREEN;
  PaletteColor ACCENT_BLUE;
  PaletteColor ACCENT_ORANGE;
  PaletteColor TEXT_PRIMARY;
  PaletteColor TEXT_SECONDARY;
  PaletteColor TEXT_TERTIARY;
};

// Dark palette (the default, and always used by the notification toast).
inline constexpr Palette Colors{
    {28, 28, 30, 240}, {255, 69, 58},   {50, 215, 75},   {10, 132, 255},
    {255, 159, 10},    {255, 255, 255}, {152, 152, 157}, {99, 99, 102},
};

// Light palette: same accents, light background and dark texts.
inline constexpr Palette LightColors{
    {245, 245, 247, 240}, {255, 69, 58}, {50, 215, 75},   {10, 132, 255},
    {255, 159, 10},       {0, 0, 0},     {102, 102, 107}, {142, 142, 147},
};

// "light" selects LightColors; every other theme text selects Colors.
const Palette& palette_for_theme(std::string_view theme);

}  // namespace voxlark
