/*
 * Measures the text of live widgets with their own font metrics and reports each text that needs
 * more pixels than its widget gives it. One walk over the widget tree sends every visible widget
 * to the check for its kind, and the checks append to one shared vector, so an empty result means
 * nothing was found too small. Sizes are read as they stand, so the widgets must already be laid
 * out, with the theme chosen first because a style changes the measurements.
 */
#include "layout_check.h"

#include <algorithm>
#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTextDocument>

namespace voxlark::test {
namespace {

// Gives the class name alone, or with the object name when one is set, such as QLabel 'title'.
std::string name_of(const QWidget* w) {
  std::string out = w->metaObject()->className();
  if (!w->objectName().isEmpty()) out += " '" + w->objectName().toStdString() + "'";
  return out;
}

// The text as drawn: a single '&' marks a mnemonic and is not shown.
QString without_mnemonic(QString text) {
  // Drops each '&' not followed by another. In "Save && &Quit" this removes the second and third,
  // which already leaves "Save & Quit"; the next replacement folds pairs that remain from longer
  // runs, so "&&&File" becomes "&&File" and then "&File".
  text.replace(QRegularExpression(QStringLiteral("&(?!&)")), QString());
  return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

int widest_line(const QFontMetrics& fm, const QString& text) {
  int widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// Wrapped text is judged by height, rich text by width, and plain text by both, so one plain label
// can add two entries.
void check_label(QLabel* label, std::vector<ClippedText>& out) {
  const QString text = label->text();
  if (text.isEmpty()) return;
  const int m = label->margin();
  // Only the plain text route uses this inner rectangle. The other two compare with the full
  // widget size, since heightForWidth() and sizeHint() already count margins and frame.
  const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
  const bool rich =
      label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
  if (label->wordWrap()) {
    const int needed = label->heightForWidth(label->width());
    if (needed > label->height()) out.push_back({name_of(label), text.toStdString(), needed, label->height()});
    return;
  }
  if (rich) {
    const QSize needed = label->sizeHint();
    if (needed.width() > label->width())
      out.push_back({name_of(label), text.toStdString(), needed.width(), label->width()});
    return;
  }
  const QFontMetrics fm = label->fontMetrics();
  // A negative indent, the QLabel default, counts as zero here instead of reducing the needed
  // width.
  const int needed = widest_line(fm, text) + std::max(0, label->indent());
  if (needed > room.width()) out.push_back({name_of(label), text.toStdString(), needed, room.width()});
  // Height: whole lines of the font, or for one line the ink of its glyphs (a Japanese title
  // from a fallback font may be drawn in a row a little lower than the main font's line).
  const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
  // Three lines in a font of height 16 and leading 2 need 3 * 16 + 2 * 2 = 52 px.
  const int height =
      lines == 1 ? fm.tightBoundingRect(text).height() : lines * fm.height() + (lines - 1) * fm.leading();
  // One pixel of excess is tolerated: in a room of 16 px, 17 passes and 18 is reported.
  if (height > room.height() + 1) out.push_back({name_of(label), text.toStdString(), height, room.height()});
}

// Asks the current style for the contents rectangle, so the room depends on the theme and on the
// option fields filled in below.
void check_button(QAbstractButton* button, std::vector<ClippedText>& out) {
  const QString text = without_mnemonic(button->text());
  if (text.isEmpty()) return;
  QStyleOptionButton option;
  option.initFrom(button);
  // The style gets the raw text with its mnemonic marks; only the measured copy has them removed.
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  if (qobject_cast<QCheckBox*>(button)) {
    contents = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<QRadioButton*>(button)) {
    contents = QStyle::SE_RadioButtonContents;
  } else if (auto* push = qobject_cast<QPushButton*>(button)) {
    if (push->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    if (push->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
  } else {
    return;  // tool buttons and the like show icons here
  }
  const QRect room = button->style()->subElementRect(contents, &option, button);
  int needed = widest_line(button->fontMetrics(), text);
  // A push button draws its icon beside the text, so 60 px of text with a 16 px icon needs 60 + 16
  // + 4 = 80 px.
  if (!option.icon.isNull() && contents == QStyle::SE_PushButtonContents) needed += option.iconSize.width() + 4;
  if (needed > room.width()) out.push_back({name_of(button), text.toStdString(), needed, room.width()});
}

void check_group(QGroupBox* group, std::vector<ClippedText>& out) {
  if (group->title().isEmpty()) return;
  // The title gets 12 px on top of its text, so 100 px of text needs a box at least 112 px wide.
  const int needed = group->fontMetrics().horizontalAdvance(without_mnemonic(group->title())) + 12;
  if (needed > group->width()) out.push_back({name_of(group), group->title().toStdString(), needed, group->width()});
}

void check_placeholder(QLineEdit* edit, std::vector<ClippedText>& out) {
  // A placeholder is drawn only while the field is empty, so a field with text has nothing to
  // check.
  if (!edit->text().isEmpty() || edit->placeholderText().isEmpty()) return;
  const QMargins margins = edit->textMargins();
  // QLineEdit keeps 2 px on either side of its text inside the frame.
  const int frame = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
  // With contents 200 px wide, a 1 px frame and no text margins, the room is 200 - 2 - 4 = 194 px.
  const int room = edit->contentsRect().width() - 2 * frame - 4 - margins.left() - margins.right();
  const int needed = edit->fontMetrics().horizontalAdvance(edit->placeholderText());
  if (needed > room) out.push_back({name_of(edit), edit->placeholderText().toStdString(), needed, room});
}

QPalette dark_palette() {
  QPalette p;
  const QColor window(45, 45, 48), base(30, 30, 32), text(230, 230, 230), disabled(130, 130, 130);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::red);
  p.setColor(QPalette::Highlight, QColor(10, 132, 255));
  p.setColor(QPalette::HighlightedText, Qt::white);
  // setColor() without a group sets the role for all groups, so these disabled colours must come
  // after the general ones or they would be overwritten.
  p.setColor(QPalette::Disabled, QPalette::Text, disabled);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  return p;
}

}  // namespace

std::vector<ClippedText> clipped_texts(QWidget* root) {
  std::vector<ClippedText> out;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    // isVisibleTo() ignores whether the root itself is shown, yet skips widgets on hidden pages. A
    // caller must bring each tab page to the front to have it checked.
    if (w != root && !w->isVisibleTo(root)) continue;
    // Matches by class name at run time, so renaming that class would silently end the exemption.
    // It has to precede the casts, or a QLabel subclass would be measured like any label.
    if (w->inherits("voxlark::ElidingLabel")) continue;  // shortens its text with "…" by design
    if (auto* label = qobject_cast<QLabel*>(w)) {
      check_label(label, out);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      check_button(button, out);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      check_group(group, out);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      check_placeholder(edit, out);
    }
  }
  return out;
}

// Each entry starts with a line break, so the list can follow a message directly; no entries give
// an empty string.
std::string describe(const std::vector<ClippedText>& clipped) {
  std::string out;
  for (const auto& c : clipped) {
    out += "\n  " + c.widget + " \"" + c.text + "\": needs " + std::to_string(c.needed) + " px, has " +
           std::to_string(c.available);
  }
  return out;
}

void use_desktop_theme(bool dark) {
  // The style goes first because the light branch below reads the standard palette from the style
  // in force. QApplication takes ownership of the style, and both settings affect the whole
  // application until changed again.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(dark ? dark_palette() : QApplication::style()->standardPalette());
}

void write_screenshot(QWidget& widget, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(VOXLARK_BINARY_DIR) / "test-screenshots" / "layout";
  std::filesystem::create_directories(folder);
  QApplication::processEvents();
  const QPixmap picture = widget.grab();
  // A widget with no area gives a null pixmap; the function then returns without writing an image.
  if (picture.isNull()) return;
  picture.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG");
}

}  // namespace voxlark::test
