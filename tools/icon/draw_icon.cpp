// Draws Voxlark's icon files (a microphone on a rounded square) from the vector shapes of
// src/ui/common/app_icon.h, the drawing the program uses for its tray icon too.
// Without arguments it writes resources/icon.png, src/ui/icons/app_icon_256.png and
// src/ui/icons/app.ico; run it from the source tree:
// `cmake --build build --target voxlark_draw_icon && build/tools/voxlark_draw_icon`.
// `voxlark_draw_icon --hicolor FOLDER NAME` writes the icon theme's files instead (the build
// does this for the install): FOLDER/<n>x<n>/apps/NAME.png and FOLDER/scalable/apps/NAME.svg.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/common/app_icon.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace voxlark::ui::icon_shapes;

QImage draw(int size) { return voxlark::ui::draw_app_icon(size); }

// The same drawing as SVG, for the scalable size of the icon theme.
QByteArray svg() {
  auto n = [](double v) { return QByteArray::number(v, 'g', 6); };
  QByteArray out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
  out +=
      "  <defs>\n    <linearGradient id=\"bg\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"0\" x2=\"256\" "
      "y2=\"256\">\n";
  out += QByteArray("      <stop offset=\"0\" stop-color=\"") + GRADIENT_FROM + "\"/>\n";
  out += QByteArray("      <stop offset=\"1\" stop-color=\"") + GRADIENT_TO + "\"/>\n";
  out += "    </linearGradient>\n  </defs>\n";
  out += "  <rect x=\"" + n(BACKGROUND[0]) + "\" y=\"" + n(BACKGROUND[1]) + "\" width=\"" + n(BACKGROUND[2]) +
         "\" height=\"" + n(BACKGROUND[3]) + "\" rx=\"" + n(BACKGROUND[4]) + "\" fill=\"url(#bg)\"/>\n";
  out += "  <rect x=\"" + n(CAPSULE[0]) + "\" y=\"" + n(CAPSULE[1]) + "\" width=\"" + n(CAPSULE[2]) + "\" height=\"" +
         n(CAPSULE[3]) + "\" rx=\"" + n(CAPSULE[4]) + "\" fill=\"#ffffff\"/>\n";
  out += "  <g fill=\"none\" stroke=\"#ffffff\" stroke-width=\"" + n(STROKE) +
         "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  out += "    <path d=\"M " + n(CRADLE[0]) + " " + n(CRADLE[1]) + " C " + n(CRADLE[2]) + " " + n(CRADLE[3]) + " " +
         n(CRADLE[4]) + " " + n(CRADLE[5]) + " " + n(CRADLE[6]) + " " + n(CRADLE[7]) + "\"/>\n";
  out += "    <path d=\"M " + n(STEM[0]) + " " + n(STEM[1]) + " L " + n(STEM[2]) + " " + n(STEM[3]) + "\"/>\n";
  out += "    <path d=\"M " + n(FOOT[0]) + " " + n(FOOT[1]) + " L " + n(FOOT[2]) + " " + n(FOOT[3]) + "\"/>\n";
  out += "  </g>\n</svg>\n";
  return out;
}

QByteArray png_bytes(const QImage& img) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

void put16(QByteArray& b, uint16_t v) {
  b.append(char(v & 0xff));
  b.append(char(v >> 8));
}
void put32(QByteArray& b, uint32_t v) {
  put16(b, uint16_t(v & 0xffff));
  put16(b, uint16_t(v >> 16));
}

// An ICO file whose entries are PNG images (understood by Windows Vista and later).
QByteArray ico_bytes(const std::vector<int>& sizes) {
  std::vector<QByteArray> images;
  for (int s : sizes) images.push_back(png_bytes(draw(s)));
  QByteArray out;
  put16(out, 0);
  put16(out, 1);
  put16(out, uint16_t(sizes.size()));
  uint32_t offset = 6 + 16 * uint32_t(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
    out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
    out.append(char(0));
    out.append(char(0));
    put16(out, 1);
    put16(out, 32);
    put32(out, uint32_t(images[i].size()));
    put32(out, offset);
    offset += uint32_t(images[i].size());
  }
  for (const auto& img : images) out.append(img);
  return out;
}

bool write(const QString& path, const QByteArray& data) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// The sizes of the icon theme (hicolor) that Voxlark installs.
constexpr int HICOLOR_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

bool write_hicolor(const QString& folder, const QString& name) {
  bool ok = true;
  for (int size : HICOLOR_SIZES) {
    const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    ok = QDir().mkpath(dir) && write(dir + "/" + name + ".png", png_bytes(draw(size))) && ok;
  }
  const QString scalable = folder + "/scalable/apps";
  return QDir().mkpath(scalable) && write(scalable + "/" + name + ".svg", svg()) && ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc == 4 && QByteArray(argv[1]) == "--hicolor") {
    return write_hicolor(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])) ? 0 : 1;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: voxlark_draw_icon [--hicolor FOLDER NAME]\n");
    return 2;
  }
  bool ok = write("resources/icon.png", png_bytes(draw(64)));
  ok = write("src/ui/icons/app_icon_256.png", png_bytes(draw(256))) && ok;
  ok = write("src/ui/icons/app.ico", ico_bytes({16, 24, 32, 48, 64, 128, 256})) && ok;
  return ok ? 0 : 1;
}
