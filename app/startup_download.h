// The start-up download of the offline engine: when the offline provider is chosen and the
// whisper.cpp program or the model file is missing, start-up fetches them behind a progress
// window before the tray program is built.
#pragma once

#include <optional>
#include <string>

#include <QString>

#include "core/offline_whisper.h"

class QApplication;
class QProgressDialog;

namespace voxlark {

// What came of the start-up download: the engine is there, or the person chose to start
// without it, or to pick another provider (Settings open once the program runs).
enum class StartupDownload { Ready, WithoutEngine, OtherProvider };

// Downloads the missing engine program and model of the configured offline model with a
// progress window. A failure is logged and shown in a box that lets the person try again,
// start without the engine, or choose another provider.
StartupDownload download_whisper_at_startup(QApplication* app, const OfflineWhisperOptions& options = {});

// The same, true when both pieces are in place afterwards.
bool _download_whisper_at_startup(QApplication* app);
// The same with download locations of the caller's choice (tests use loopback servers).
bool _download_whisper_at_startup(QApplication* app, const OfflineWhisperOptions& options);

// The offline model as dictation reads it: the store's model for "offline", or "base".
std::string startup_offline_model_name();

// Moves the progress window along with the engine's progress texts: the label shows the
// text; a whole number right before the first "%" sets the bar.
class StartupDownloadProgress {
 public:
  StartupDownloadProgress(QApplication* app, QProgressDialog* dialog) : app_(app), dialog_(dialog) {}

  void on_progress(const QString& message);
  // The transfer's bytes and speed, shown on a second line under the last text.
  void on_transfer(const QString& figures);

  // The number in front of the first "%" of `message`, when there is one.
  static std::optional<int> parse_percentage(const QString& message);

 private:
  void show_label();

  QApplication* app_;
  QProgressDialog* dialog_;
  QString message_;
  QString figures_;
};

}  // namespace voxlark
