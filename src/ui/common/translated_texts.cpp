/*
 * Keeps a translated text's key, fallback and suffix as dynamic properties on the widget itself,
 * so no separate list of widgets has to be kept in step. Setting a text stores the three and then
 * takes the same path as a language change: read the properties, look the key up, apply the
 * result.
 */
#include "ui/common/translated_texts.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVariant>

#include "utils/i18n.h"

namespace voxlark::ui {

namespace {

constexpr const char* KEY_PROPERTY = "voxlark_text_key";
constexpr const char* FALLBACK_PROPERTY = "voxlark_text_fallback";
constexpr const char* SUFFIX_PROPERTY = "voxlark_text_suffix";

// A widget of any other kind is left unchanged.
void apply(QWidget* widget, const QString& text) {
  if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    spin->setSuffix(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setPlaceholderText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  }
}

void retranslate_one(QWidget* widget) {
  const QVariant key = widget->property(KEY_PROPERTY);
  // No key means the widget's text was not set through this unit, so it is left alone.
  if (!key.isValid()) return;
  const QByteArray name = key.toByteArray();
  apply(widget, t(std::string_view(name.constData(), static_cast<size_t>(name.size())),
                  widget->property(FALLBACK_PROPERTY).toString()) +
                    widget->property(SUFFIX_PROPERTY).toString());
}

}  // namespace

void set_translated_text(QWidget* widget, const char* key, const QString& fallback, const QString& suffix) {
  if (!widget) return;
  // QByteArray copies the characters, so the caller's pointer need not outlive the call.
  widget->setProperty(KEY_PROPERTY, QByteArray(key));
  widget->setProperty(FALLBACK_PROPERTY, fallback);
  widget->setProperty(SUFFIX_PROPERTY, suffix);
  retranslate_one(widget);
}

QLabel* translated_label(const char* key, QWidget* parent, const QString& suffix) {
  auto* label = new QLabel(parent);
  set_translated_text(label, key, QString(), suffix);
  return label;
}

void retranslate_texts(QWidget* root) {
  if (!root) return;
  retranslate_one(root);
  // The search is recursive and also finds Qt's inner widgets, such as a spin box's line edit;
  // having no key, they are skipped.
  for (QWidget* child : root->findChildren<QWidget*>()) retranslate_one(child);
}

}  // namespace voxlark::ui
