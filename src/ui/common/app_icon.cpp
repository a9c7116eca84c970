/*
 * Paints the icon in 256-unit coordinates through a scaled painter, so one set of shapes serves
 * every pixel size. Background, capsule and cradle go down first, and a state other than idle then
 * gets its badge on top; app_state_icon() repeats this for several sizes and gathers the results
 * in one icon.
 */
#include "ui/common/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace voxlark::ui {

using namespace icon_shapes;

namespace {

// The badge: a disc at the top right with a white rim.
constexpr double BADGE[] = {194, 62, 54};  // centre x, centre y, radius
// The pen straddles the disc's edge, so the rim adds 5 units outside: 194 + 54 + 5 = 253 still
// fits the 256 canvas.
constexpr double BADGE_RIM = 10;
constexpr const char* RECORDING_COLOUR = "#e5484d";
constexpr const char* PROCESSING_COLOUR = "#f5a524";
constexpr const char* ERROR_COLOUR = "#c62a2f";

void draw_badge(QPainter& p, IconState state) {
  const char* colour = state == IconState::Recording    ? RECORDING_COLOUR
                       : state == IconState::Processing ? PROCESSING_COLOUR
                                                        : ERROR_COLOUR;
  const QPointF centre(BADGE[0], BADGE[1]);
  p.setPen(QPen(QColor("#ffffff"), BADGE_RIM));
  p.setBrush(QColor(colour));
  p.drawEllipse(centre, BADGE[2], BADGE[2]);
  // Without this the white rim pen would also outline the marks and fatten them.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor("#ffffff"));
  if (state == IconState::Recording) {
    p.drawEllipse(centre, 18, 18);
  } else if (state == IconState::Processing) {
    for (double dx : {-24.0, 0.0, 24.0}) p.drawEllipse(centre + QPointF(dx, 0), 8, 8);
  } else {
    // The bar runs from y 28 to 70 and the dot below from 78 to 94, leaving a gap of 8.
    p.drawRoundedRect(QRectF(centre.x() - 7, centre.y() - 34, 14, 42), 7, 7);
    p.drawEllipse(centre + QPointF(0, 24), 8, 8);
  }
}

}  // namespace

QImage draw_app_icon(int size, IconState state) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, which would show through around the rounded corners.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  QLinearGradient bg(0, 0, 256, 256);
  bg.setColorAt(0, QColor(GRADIENT_FROM));
  bg.setColorAt(1, QColor(GRADIENT_TO));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], BACKGROUND[3]), BACKGROUND[4], BACKGROUND[4]);

  // Capsule of the microphone.
  p.setBrush(QColor("#ffffff"));
  p.drawRoundedRect(QRectF(CAPSULE[0], CAPSULE[1], CAPSULE[2], CAPSULE[3]), CAPSULE[4], CAPSULE[4]);

  // Cradle: an open arc around the capsule, the stem and the foot.
  QPen pen(QColor("#ffffff"), STROKE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath cradle;
  cradle.moveTo(CRADLE[0], CRADLE[1]);
  cradle.cubicTo(CRADLE[2], CRADLE[3], CRADLE[4], CRADLE[5], CRADLE[6], CRADLE[7]);
  p.drawPath(cradle);
  p.drawLine(QPointF(STEM[0], STEM[1]), QPointF(STEM[2], STEM[3]));
  p.drawLine(QPointF(FOOT[0], FOOT[1]), QPointF(FOOT[2], FOOT[3]));
  if (state != IconState::Idle) draw_badge(p, state);
  return img;
}

QIcon app_state_icon(IconState state) {
  QIcon icon;
  // Draws each size afresh, since scaling one bitmap would blur thin strokes.
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(draw_app_icon(size, state)));
  return icon;
}

}  // namespace voxlark::ui
