// The pieces of the overlay's footer row: a label that shortens its text with "…" instead of
// cutting it, the prompt selector with a painted arrow, and the row's layout, which decides
// who gives way when the row is too narrow.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPolygonF>

namespace voxlark {

// A one-line label that draws "…" at the end when its full text does not fit, and then
// offers the full text as its tooltip. text() always returns the full text.
class ElidingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidingLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // True while the text is too wide for the label and is drawn shortened.
  bool is_elided() const;
  // What the label shows: the full text, or its shortened form.
  QString shown_text() const;
  // Gives the label the tooltip that goes with what it shows (the full text when
  // shortened, none otherwise). Run after every layout pass.
  void sync_tooltip();

  // As wide as "…" with the label's padding: the label may shrink that far.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int text_width() const;
  bool tooltip_is_ours_ = false;
};

// The overlay's prompt selector: a drop-down whose arrow is a painted downward triangle in
// the palette's colour (a style sheet can only draw a bar from borders).
class PromptSelector : public QComboBox {
  Q_OBJECT

 public:
  explicit PromptSelector(QWidget* parent = nullptr);

  void set_arrow_colour(const QColor& colour);
  // The arrow's three corners in widget coordinates: two at the top, one pointing down.
  QPolygonF arrow_triangle() const;

  // Width of the drop-down button at the right edge, and the arrow's size and margin.
  static constexpr int DROP_DOWN_WIDTH = 14;
  static constexpr double ARROW_WIDTH = 6.0;
  static constexpr double ARROW_HEIGHT = 4.0;
  static constexpr double ARROW_MARGIN_RIGHT = 3.0;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor arrow_colour_ = Qt::gray;
};

// The footer row: the hint on the left; the prompt selector and the provider label on the
// right. When the row is too narrow, the hint keeps its full text first: the provider label
// shrinks (down to "…", then out of sight), and only then the hint. Items are added in that order: hint,
// selector, provider. Hidden items take no room and no spacing.
class FooterLayout : public QLayout {
  Q_OBJECT

 public:
  explicit FooterLayout(QWidget* parent = nullptr);
  ~FooterLayout() override;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

 private:
  enum Role { HINT = 0, SELECTOR = 1, PROVIDER = 2 };
  QLayoutItem* item(Role role) const;
  bool shown(Role role) const;
  int gaps() const;

  QList<QLayoutItem*> items_;
};

}  // namespace voxlark
