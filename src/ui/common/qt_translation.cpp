/*
 * Swaps the translator for Qt's own texts, holding at most one, together with its language, in a
 * single static state. An install removes the old translator, then takes the first folder whose
 * file loads. Calls from other threads are queued to the application's thread.
 */
#include "ui/common/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include "base/logging.h"

namespace voxlark::ui {
namespace {

struct Installed {
  // The translator is a child of the application and dies with it; QPointer then turns null, so
  // remove_installed() deletes nothing twice.
  QPointer<QTranslator> translator;
  std::string language;
};

Installed& installed() {
  static Installed state;
  return state;
}

void remove_installed() {
  Installed& state = installed();
  if (state.translator) {
    QCoreApplication::removeTranslator(state.translator);
    delete state.translator;
  }
  state.language.clear();
}

}  // namespace

QStringList qt_translation_folders() {
  QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  if (QCoreApplication::instance() != nullptr) {
    const QString program_dir = QCoreApplication::applicationDirPath();
    folders << QDir(program_dir).filePath(QStringLiteral("translations")) << program_dir;
  }
  return folders;
}

bool install_qt_translation(const std::string& language, const QStringList& folders) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  if (QThread::currentThread() != app->thread()) {
    // The arguments are captured by value because the call runs after this one has returned.
    QMetaObject::invokeMethod(
        app, [language, folders] { install_qt_translation(language, folders); }, Qt::QueuedConnection);
    return false;
  }

  // Before the language test, so that a switch to English also drops the old translator.
  remove_installed();
  if (language.empty() || language == "en") return false;

  const QString file = QStringLiteral("qtbase_") + QString::fromStdString(language);
  auto* translator = new QTranslator(app);
  for (const QString& folder : folders) {
    if (folder.isEmpty() || !translator->load(file, folder)) continue;
    QCoreApplication::installTranslator(translator);
    installed() = {translator, language};
    get_logger("voxlark.i18n")->debug("Qt translation loaded: {}", QDir(folder).filePath(file).toStdString());
    return true;
  }
  delete translator;
  get_logger("voxlark.i18n")->info("No Qt translation for '{}' found; Qt's own texts stay English", language);
  return false;
}

std::string installed_qt_translation() { return installed().language; }

}  // namespace voxlark::ui
