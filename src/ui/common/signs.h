// The emoji the interface shows (✅, ❌, 👁, 🎙️, 🎉), each with a plain-text sign that takes its
// place where no installed font can draw it, so that no empty box ever shows.
#pragma once

#include <QFont>
#include <QString>

namespace voxlark::ui {

enum class Sign {
  Success,     // ✅, else ✓
  Failure,     // ❌, else ✗
  Eye,         // 👁 (show the key), else ◉
  Microphone,  // 🎙️ (welcome heading), else nothing
  Party,       // 🎉 (finish heading), else nothing
};

// The emoji of `which` when `font` (with Qt's font fallback) can draw it, otherwise its plain
// sign (itself checked, down to ASCII).
QString sign(Sign which, const QFont& font = QFont());

// `text` with every emoji of the list above that `font` cannot draw replaced by its plain
// sign (for the rich texts of the translation tables).
QString with_available_signs(const QString& text, const QFont& font = QFont());

// Whether `font`, with Qt's font fallback, has a glyph for every character of `text`
// (variation selectors and joiners aside).
bool can_draw(const QString& text, const QFont& font = QFont());

}  // namespace voxlark::ui
