// Draws Voxlark's icon (a microphone on a rounded square) from the vector shapes below and
// writes resources/icon.png, src/ui/icons/app_icon_256.png and src/ui/icons/app.ico.
// Run from the source tree: `cmake --build build --target voxlark_draw_icon && build/tools/voxlark_draw_icon`.
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// All shapes are laid out on a 256 x 256 canvas and scaled.
QImage draw(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  QLinearGradient bg(0, 0, 256, 256);
  bg.setColorAt(0, QColor("#4f7cff"));
  bg.setColorAt(1, QColor("#7b4dff"));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 56, 56);

  // Capsule of the microphone.
  p.setBrush(QColor("#ffffff"));
  p.drawRoundedRect(QRectF(96, 44, 64, 112), 32, 32);

  // Cradle: an open arc around the capsule, the stem and the foot.
  QPen pen(QColor("#ffffff"), 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath cradle;
  cradle.moveTo(72, 116);
  cradle.cubicTo(72, 190, 184, 190, 184, 116);
  p.drawPath(cradle);
  p.drawLine(QPointF(128, 172), QPointF(128, 204));
  p.drawLine(QPointF(100, 206), QPointF(156, 206));
  return img;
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  bool ok = write("resources/icon.png", png_bytes(draw(64)));
  ok = write("src/ui/icons/app_icon_256.png", png_bytes(draw(256))) && ok;
  ok = write("src/ui/icons/app.ico", ico_bytes({16, 24, 32, 48, 64, 128, 256})) && ok;
  return ok ? 0 : 1;
}
