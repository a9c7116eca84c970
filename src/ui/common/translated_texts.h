// Widget texts that follow a change of the interface language: a widget's text is set from a
// catalogue key, the key is kept on the widget, and retranslate_texts() sets every such text
// again from the language now in force.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace voxlark::ui {

// Sets the text of `widget` to the catalogue text of `key` (`fallback` when the catalogue has
// none) followed by `suffix`, and keeps the three for retranslate_texts(). The text set is a
// group box's title, a spin box's suffix, a line edit's placeholder, and otherwise the text
// of a label or a button.
void set_translated_text(QWidget* widget, const char* key, const QString& fallback = QString(),
                         const QString& suffix = QString());

// A new label under `parent` whose text is the catalogue text of `key` followed by `suffix`
// (a form's "Host:"), kept like set_translated_text's.
QLabel* translated_label(const char* key, QWidget* parent, const QString& suffix = QString());

// Sets again the text of `root` and of each widget under it that set_translated_text named.
void retranslate_texts(QWidget* root);

}  // namespace voxlark::ui
