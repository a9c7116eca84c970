// Qt's own texts (the Yes, No, Cancel and OK of message boxes, the context menus of text
// fields, the file dialogs) in the interface language, from Qt's translation catalogue.
#pragma once

#include <string>

#include <QString>
#include <QStringList>

namespace voxlark::ui {

// The folders searched for "qtbase_<language>.qm", in order: Qt's translations folder, then
// "translations" beside the program and the program's own folder (where a Windows build
// keeps its copy).
QStringList qt_translation_folders();

// Replaces the Qt translation in force by the one for `language` ("ja"). English, or a
// language whose file is in none of `folders`, leaves Qt's built-in English texts. Returns
// whether a translation was installed. Runs on the GUI thread; a call from another thread is
// handed to it and returns false.
bool install_qt_translation(const std::string& language, const QStringList& folders = qt_translation_folders());

// The language whose Qt translation is installed, empty when none is.
std::string installed_qt_translation();

}  // namespace voxlark::ui
