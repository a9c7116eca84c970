/*
 * Renders widgets into images in memory and compares single pixels with a tolerance per channel.
 * Both forms of rgb_near ignore alpha, so tests check that separately.
 */
#include "overlay_test_util.h"

#include <cstdlib>
#include <filesystem>

namespace voxlark::test {

QImage render_transparent(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory; without this fill, pixels the widget leaves alone
  // would be random.
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y).toRgb(); }

bool rgb_near(const QColor& actual, int r, int g, int b, int tolerance) {
  return std::abs(actual.red() - r) <= tolerance && std::abs(actual.green() - g) <= tolerance &&
         std::abs(actual.blue() - b) <= tolerance;
}

bool rgb_near(const QColor& actual, const PaletteColor& expected, int tolerance) {
  return rgb_near(actual, expected.r, expected.g, expected.b, tolerance);
}

void keep_image(const QImage& image, const std::string& name) {
  const char* bin = std::getenv("VOXLARK_TEST_BIN");
  std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "overlay_images";
  std::error_code ec;
  // The error_code form doesn't throw, so a folder that can't be made doesn't fail the test.
  std::filesystem::create_directories(dir, ec);
  image.save(QString::fromStdString((dir / (name + ".png")).string()));
}

}  // namespace voxlark::test
