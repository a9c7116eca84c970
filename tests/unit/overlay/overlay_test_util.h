// Pixel helpers shared by the overlay's rendering tests.
#pragma once

#include <string>

#include <QColor>
#include <QImage>
#include <QWidget>

#include "ui/overlay/palettes.h"

namespace voxlark::test {

// Renders `widget` (and its children) onto a transparent image, without any window
// background, so that every pixel comes from the widget's own painting.
QImage render_transparent(QWidget& widget);

// Un-premultiplied colour of one pixel.
QColor pixel(const QImage& image, int x, int y);

// True when the pixel's RGB is within `tolerance` of the given colour on every channel.
bool rgb_near(const QColor& actual, int r, int g, int b, int tolerance = 4);
bool rgb_near(const QColor& actual, const PaletteColor& expected, int tolerance = 4);

// Keeps an image for people to look at, in <test binary dir>/overlay_images/<name>.png.
void keep_image(const QImage& image, const std::string& name);

}  // namespace voxlark::test
