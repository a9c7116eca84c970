/*
 * Lays out and paints a row whose labels can shrink. FooterLayout shares out the width using the
 * labels' size hints, and ElidingLabel's small minimum is what allows it to squeeze them. After
 * placing the items the layout has the labels refresh their tooltips, since a label whose text
 * changed but whose size did not gets no resize event. The selector keeps its hinted width and
 * paints its own arrow over the normal combo box.
 */
#include "ui/overlay/overlay_footer.h"

#include <algorithm>

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QWidget>

namespace voxlark {

namespace {

const QString ELLIPSIS = QStringLiteral("…");

}  // namespace

// --- ElidingLabel ---------------------------------------------------------------------------

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

// The width left for the text itself; it can be negative on a very narrow label, so shown_text()
// raises it to 0 before eliding.
int ElidingLabel::text_width() const { return contentsRect().width() - 2 * margin(); }

bool ElidingLabel::is_elided() const {
  const QString full = text();
  return !full.isEmpty() && fontMetrics().horizontalAdvance(full) > text_width();
}

QString ElidingLabel::shown_text() const {
  if (!is_elided()) return text();
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, text_width()));
}

// tooltip_is_ours_ records that the present tooltip came from here, so a tooltip set from
// elsewhere is not cleared while the text fits. The comparison avoids needless tooltip changes, as
// this runs at every paint.
void ElidingLabel::sync_tooltip() {
  if (is_elided()) {
    if (toolTip() != text()) setToolTip(text());
    tooltip_is_ours_ = true;
  } else if (tooltip_is_ours_) {
    setToolTip(QString());
    tooltip_is_ours_ = false;
  }
}

QSize ElidingLabel::minimumSizeHint() const {
  // The style sheet's font and padding must be in force before anything is measured.
  ensurePolished();
  const QSize full = QLabel::sizeHint();
  // Everything in the hint that is not text. With a hint of 92 px, a text of 80 px and an "…" of 8
  // px, the padding is 12 and the minimum 20; a text narrower than "…" keeps its own full width.
  const int padding = full.width() - fontMetrics().horizontalAdvance(text());
  return {std::min(full.width(), padding + fontMetrics().horizontalAdvance(ELLIPSIS)),
          QLabel::minimumSizeHint().height()};
}

void ElidingLabel::paintEvent(QPaintEvent* event) {
  sync_tooltip();
  if (!is_elided()) {
    QLabel::paintEvent(event);
    return;
  }
  // QLabel would cut the long text, so the frame and the shortened text are drawn here with the
  // label's own alignment, palette and enabled state.
  QPainter painter(this);
  drawFrame(&painter);
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                        isEnabled(), shown_text(), foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  sync_tooltip();
}

// --- PromptSelector -------------------------------------------------------------------------

PromptSelector::PromptSelector(QWidget* parent) : QComboBox(parent) {}

void PromptSelector::set_arrow_colour(const QColor& colour) {
  arrow_colour_ = colour;
  update();
}

// In a selector of 110 x 20 px the right corner is at x = 106, the left at 100, both at y = 8, and
// the tip is at (103, 12).
QPolygonF PromptSelector::arrow_triangle() const {
  const double right = width() - ARROW_MARGIN_RIGHT - 1.0;  // inside the 1 px border
  const double left = right - ARROW_WIDTH;
  const double top = (height() - ARROW_HEIGHT) / 2.0;
  return QPolygonF({QPointF(left, top), QPointF(right, top), QPointF((left + right) / 2.0, top + ARROW_HEIGHT)});
}

void PromptSelector::paintEvent(QPaintEvent* event) {
  // The base class paints first; the arrow would otherwise be covered.
  QComboBox::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(arrow_colour_);
  painter.drawPolygon(arrow_triangle());
}

// --- FooterLayout ---------------------------------------------------------------------------

FooterLayout::FooterLayout(QWidget* parent) : QLayout(parent) {}

// The layout owns its items. takeAt() returns null once the list is empty, which ends the loop.
FooterLayout::~FooterLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FooterLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FooterLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FooterLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// A role is simply the index at which the item was added.
QLayoutItem* FooterLayout::item(Role role) const { return itemAt(role); }

bool FooterLayout::shown(Role role) const {
  const QLayoutItem* it = item(role);
  return it != nullptr && !it->isEmpty();
}

// Spacing lies only between visible items: three of them at a spacing of 8 give 16, one or none
// gives 0.
int FooterLayout::gaps() const {
  int visible = 0;
  for (const QLayoutItem* it : items_) visible += it->isEmpty() ? 0 : 1;
  return std::max(0, visible - 1) * spacing();
}

QSize FooterLayout::sizeHint() const {
  int width = gaps();
  int height = 0;
  for (const QLayoutItem* it : items_) {
    if (it->isEmpty()) continue;
    width += it->sizeHint().width();
    height = std::max(height, it->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

QSize FooterLayout::minimumSize() const {
  int width = gaps();
  int height = 0;
  for (const QLayoutItem* it : items_) {
    if (it->isEmpty()) continue;
    // The hint may shrink to nothing; the others keep their minimum.
    if (it != item(HINT)) width += it->minimumSize().width();
    height = std::max(height, it->minimumSize().height());
  }
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

// Example: width 300, spacing 8, selector 110, hint 120, provider 90 with a minimum of 20. free is
// 300 - 8 - 110 = 182; 120 + 8 + 20 fits, so the hint gets 120 and the provider 182 - 8 - 120 =
// 54. With a hint of 160 the sum is 188, so the provider gets 0 and the hint its full 160.
void FooterLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect area = rect.marginsRemoved(contentsMargins());

  const int selector_width = shown(SELECTOR) ? item(SELECTOR)->sizeHint().width() : 0;
  const int provider_need = shown(PROVIDER) ? item(PROVIDER)->sizeHint().width() : 0;
  const int provider_min = shown(PROVIDER) ? std::min(provider_need, item(PROVIDER)->minimumSize().width()) : 0;
  const int hint_need = shown(HINT) ? item(HINT)->sizeHint().width() : 0;

  // The room the two labels share, less the gap before the provider label; the hint takes
  // what it needs first. A provider label that would not even fit "…" folds away, gap and all.
  const int provider_gap = shown(PROVIDER) ? spacing() : 0;
  const int free = std::max(0, area.width() - (gaps() - provider_gap) - selector_width);
  const bool provider_fits = shown(PROVIDER) && hint_need + provider_gap + provider_min <= free;
  const int hint_width = std::min(hint_need, provider_fits ? free - provider_gap - provider_min : free);
  const int provider_width = provider_fits ? std::min(provider_need, free - provider_gap - hint_width) : 0;

  if (shown(HINT)) item(HINT)->setGeometry(QRect(area.left(), area.top(), hint_width, area.height()));
  // The right-hand items are placed from the right edge inwards, so spare room ends up between the
  // hint and the selector.
  int right = area.left() + area.width();
  if (shown(PROVIDER)) {
    right -= provider_width;
    item(PROVIDER)->setGeometry(QRect(right, area.top(), provider_width, area.height()));
    if (provider_fits) right -= spacing();
  }
  if (shown(SELECTOR)) {
    right -= selector_width;
    item(SELECTOR)->setGeometry(QRect(right, area.top(), selector_width, area.height()));
  }

  for (const Role role : {HINT, PROVIDER}) {
    if (QLayoutItem* it = item(role)) {
      if (auto* label = qobject_cast<ElidingLabel*>(it->widget())) label->sync_tooltip();
    }
  }
}

}  // namespace voxlark
