/*
 * Pins the entries of the dark and light palettes to their hex colours and alphas, and the rule by
 * which a theme name selects one of them. Each table row names its entry through a pointer to
 * member, so one row checks both palettes, and an entry without a row goes unchecked.
 */
#include "ui/overlay/palettes.h"

#include <gtest/gtest.h>

namespace voxlark {
namespace {

struct Entry {
  const char* name;
  PaletteColor Palette::*member;
  const char* dark_hex;
  int dark_alpha;
  const char* light_hex;
  int light_alpha;
};

const Entry kEntries[] = {
    {"BACKGROUND", &Palette::BACKGROUND, "#1c1c1e", 240, "#f5f5f7", 240},
    {"ACCENT_RED", &Palette::ACCENT_RED, "#ff453a", 255, "#ff453a", 255},
    {"ACCENT_GREEN", &Palette::ACCENT_GREEN, "#32d74b", 255, "#32d74b", 255},
    {"ACCENT_BLUE", &Palette::ACCENT_BLUE, "#0a84ff", 255, "#0a84ff", 255},
    {"ACCENT_ORANGE", &Palette::ACCENT_ORANGE, "#ff9f0a", 255, "#ff9f0a", 255},
    {"TEXT_PRIMARY", &Palette::TEXT_PRIMARY, "#ffffff", 255, "#000000", 255},
    {"TEXT_SECONDARY", &Palette::TEXT_SECONDARY, "#98989d", 255, "#66666b", 255},
    {"TEXT_TERTIARY", &Palette::TEXT_TERTIARY, "#636366", 255, "#8e8e93", 255},
};

TEST(Palettes, EveryEntryHasItsColourAndAlpha) {
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    const PaletteColor& dark = Colors.*(e.member);
    const PaletteColor& light = LightColors.*(e.member);
    EXPECT_EQ(dark.hex(), e.dark_hex);
    EXPECT_EQ(dark.a, e.dark_alpha);
    // A "#rrggbb" string parses to an opaque colour, so the alpha is set apart; for BACKGROUND it
    // goes from 255 to 240.
    QColor expected_dark(QString::fromLatin1(e.dark_hex));
    expected_dark.setAlpha(e.dark_alpha);
    EXPECT_EQ(dark.color(), expected_dark);
    EXPECT_EQ(light.hex(), e.light_hex);
    EXPECT_EQ(light.a, e.light_alpha);
    QColor expected_light(QString::fromLatin1(e.light_hex));
    expected_light.setAlpha(e.light_alpha);
    EXPECT_EQ(light.color(), expected_light);
  }
}

TEST(Palettes, StyleSheetFormDropsTheAlpha) {
  EXPECT_EQ(Colors.BACKGROUND.hex(), "#1c1c1e");
  EXPECT_EQ(Colors.BACKGROUND.color().alpha(), 240);
}

TEST(Palettes, OnlyLightSelectsTheLightPalette) {
  // Comparing addresses also proves that the shared palette itself comes back and not a copy.
  EXPECT_EQ(&palette_for_theme("light"), &LightColors);
  // The match is exact and case-sensitive: "Light" and the empty name both give the dark palette.
  for (const char* theme : {"dark", "", "Light", "system", "auto"}) {
    SCOPED_TRACE(theme);
    EXPECT_EQ(&palette_for_theme(theme), &Colors);
  }
}

}  // namespace
}  // namespace voxlark
