// Keyboard mnemonics for menu entries ("&Settings"; in Japanese the usual "設定(&S)").
#pragma once

#include <QChar>
#include <QString>

namespace voxlark::ui {

// `text` as a menu entry whose mnemonic is `letter` (an ASCII letter). An ampersand of the
// text itself is kept as one (doubled). With `appended` (the Japanese form), or when the
// text holds no such letter, "(&L)" is appended with the letter in upper case; otherwise the
// ampersand goes before the letter, at the start of a word when one begins with it.
QString with_mnemonic(const QString& text, QChar letter, bool appended);

}  // namespace voxlark::ui
