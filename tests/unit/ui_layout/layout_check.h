// A check that a window shows every text whole: each label, button, check box, group title
// and placeholder must fit the room its widget has, unless the widget shortens its text
// with "…" by design. Also the themes and screenshots the layout tests share.
#pragma once

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

namespace voxlark::test {

struct ClippedText {
  std::string widget;  // class and object name
  std::string text;
  int needed = 0;     // pixels the text needs (width, or height for wrapped text)
  int available = 0;  // pixels the widget gives it
};

// The visible texts under `root` (itself included) that do not fit.
std::vector<ClippedText> clipped_texts(QWidget* root);
// One line per clipped text, for a failure message.
std::string describe(const std::vector<ClippedText>& clipped);

// Fusion with a dark or the standard light palette, as a desktop in either theme shows it.
void use_desktop_theme(bool dark);

// Lets pending layout requests run, then writes `widget` to
// <build>/test-screenshots/layout/<name>.png.
void write_screenshot(QWidget& widget, const std::string& name);

}  // namespace voxlark::test
