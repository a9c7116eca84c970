#include "ui/common/signs.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <QGlyphRun>
#include <QTextLayout>

namespace voxlark::ui {
namespace {

struct SignForms {
  Sign which;
  QString emoji;
  // Tried in order after the emoji; the last one is plain ASCII (or nothing).
  std::vector<QString> plain;
};

const std::vector<SignForms>& all_signs() {
  static const std::vector<SignForms> signs = {
      {Sign::Success, QStringLiteral("✅"), {QStringLiteral("✓"), QStringLiteral("OK")}},
      {Sign::Failure, QStringLiteral("❌"), {QStringLiteral("✗"), QStringLiteral("x")}},
      {Sign::Eye, QStringLiteral("👁"), {QStringLiteral("◉"), QStringLiteral("o")}},
      {Sign::Microphone, QStringLiteral("🎙️"), {QString()}},
      {Sign::Party, QStringLiteral("🎉"), {QString()}},
  };
  return signs;
}

bool is_format_character(char32_t c) {
  return c == 0xFE0E || c == 0xFE0F || c == 0x200D || c == 0x200C;  // variation selectors, joiners
}

// The form of `forms` to show with `font`.
QString available_form(const SignForms& forms, const QFont& font) {
  if (can_draw(forms.emoji, font)) return forms.emoji;
  for (const QString& plain : forms.plain) {
    if (plain.isEmpty() || can_draw(plain, font)) return plain;
  }
  return forms.plain.back();
}

}  // namespace

bool can_draw(const QString& text, const QFont& font) {
  static std::mutex mutex;
  static std::map<std::pair<QString, QString>, bool> known;
  const auto key = std::make_pair(font.key(), text);
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }

  QString checked;
  for (const char32_t c : text.toUcs4()) {
    if (!is_format_character(c)) checked += QString::fromUcs4(&c, 1);
  }
  bool drawable = true;
  if (!checked.isEmpty()) {
    // Lay the text out as a label would: Qt picks a fallback font for each character the font
    // lacks; glyph 0 means no installed font had one.
    QTextLayout layout(checked, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    drawable = !runs.isEmpty();
    for (const QGlyphRun& run : runs) {
      for (const quint32 glyph : run.glyphIndexes()) drawable = drawable && glyph != 0;
    }
  }
  std::lock_guard lock(mutex);
  known[key] = drawable;
  return drawable;
}

QString sign(Sign which, const QFont& font) {
  for (const SignForms& forms : all_signs()) {
    if (forms.which == which) return available_form(forms, font);
  }
  return {};
}

QString with_available_signs(const QString& text, const QFont& font) {
  QString out = text;
  for (const SignForms& forms : all_signs()) {
    if (!out.contains(forms.emoji)) continue;
    const QString shown = available_form(forms, font);
    if (shown != forms.emoji) out.replace(forms.emoji, shown);
  }
  return out;
}

}  // namespace voxlark::ui
