/*
 * Turns a text into a menu entry with one Qt mnemonic: its own ampersands are doubled first, then
 * a single ampersand marks the chosen letter.
 */
#include "ui/common/mnemonics.h"

namespace voxlark::ui {

QString with_mnemonic(const QString& text, QChar letter, bool appended) {
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
  const QChar wanted = letter.toLower();
  qsizetype at = -1;
  if (!appended) {
    for (qsizetype i = 0; i < text.size() && at < 0; ++i) {
      const bool word_start = i == 0 || !text[i - 1].isLetterOrNumber();
      if (word_start && text[i].toLower() == wanted) at = i;
    }
    if (at < 0) at = text.indexOf(wanted, 0, Qt::CaseInsensitive);
  }
  if (at < 0) return escaped + QStringLiteral("(&") + letter.toUpper() + QLatin1Char(')');
  // The position in the escaped text: every earlier ampersand became two characters.
  const qsizetype escaped_at = at + text.left(at).count(QLatin1Char('&'));
  // For "R&D" and the letter D, at is 2 and escaped_at is 3, which gives "R&&&D".
  return escaped.insert(escaped_at, QLatin1Char('&'));
}

}  // namespace voxlark::ui
