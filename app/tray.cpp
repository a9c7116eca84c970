// The controller's ways of talking to the user outside a dictation: the tray icon and its
// menu, the cues, the about dialog and licences, the update question and the dialogs.
#include <exception>
#include <system_error>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "base/json.h"
#include "build_settings.h"
#include "core/tones.h"
#include "hotkey/hotkey_manager.h"
#include "base/paths.h"
#include "platform/sound_player.h"
#include "ui/common/mnemonics.h"
#include "ui/common/modal_prompts.h"
#include "ui/overlay/recording_overlay.h"
#include "ui/settings/dictionary_dialog.h"
#include "ui/settings/hotkey_settings_tab.h"
#include "ui/settings/settings_dialog.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "core/version_checker.h"
#include "voxlark_app.h"

namespace voxlark {

namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw: a path that cannot be examined counts as missing, and so
// does a folder.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Addresses the update question may open: web addresses only.
bool is_web_url(const QString& text) {
  // Strict parsing makes malformed text invalid instead of repairing it. Text without a scheme
  // fails the scheme comparison, and an http address with no host fails the last test. The about
  // dialog's links pass through here too.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

}  // namespace

void VoxlarkApp::_create_tray_icon() {
  tray_icon_ = new QSystemTrayIcon();
  // Tried in order, and the first regular file wins; the last candidate lies beside the
  // executable.
  const fs::path candidates[] = {get_resource_path("resources/icon.png"), get_resource_path("src/ui/icons/app.ico"),
                                 get_resource_path("src/ui/icons/app_icon_256.png"),
                                 platform::executable_path().parent_path() / "app.ico"};
  // An empty path after the loop means no candidate was found, and the idle icon then comes from
  // the widget style.
  tray_icon_file_.clear();
  for (const auto& candidate : candidates) {
    if (file_exists(candidate)) {
      tray_icon_file_ = candidate;
      break;
    }
  }
  // Idle: the icon file; the other states: the same icon drawn with the state's badge.
  tray_state_icons_[static_cast<int>(ui::IconState::Idle)] =
      !tray_icon_file_.empty() ? QIcon(QString::fromStdString(path_to_utf8(tray_icon_file_)))
                               : QApplication::style()->standardIcon(QStyle::SP_MediaVolume);
  // The array is indexed by the enum's numeric value, so a state added to IconState needs a slot
  // here before it can be shown.
  for (const ui::IconState state : {ui::IconState::Recording, ui::IconState::Processing, ui::IconState::Error}) {
    tray_state_icons_[static_cast<int>(state)] = ui::app_state_icon(state);
  }
  // Set directly rather than through _set_tray_state(), which returns early when the state is
  // unchanged and could leave the new tray icon without a picture.
  tray_state_ = ui::IconState::Idle;
  tray_icon_->setIcon(tray_state_icon(tray_state_));
  tray_error_timer_.setSingleShot(true);
  tray_error_timer_.setInterval(TRAY_ERROR_MS);
  // A single-shot timer is already inactive when it fires, so the idle branch of
  // _on_dictation_state() is open again. The overlay's state is read now, not when the error
  // began: a dictation still running gets its own icon back, and without an overlay the tray goes
  // to idle.
  connect(&tray_error_timer_, &QTimer::timeout, this, [this] {
    const bool busy = recording_overlay_ && !recording_overlay_->is_idle();
    _on_dictation_state(QString::fromStdString(busy ? recording_overlay_->state() : RecordingOverlay::STATE_IDLE));
  });

  tray_menu_ = new QMenu();
  // The actions start with empty texts; _retranslate_tray() below fills them in, so it has to run
  // after all six exist.
  start_action = tray_menu_->addAction(QString(), this, [this] { start_recording(); });
  tray_menu_->addSeparator();
  settings_action = tray_menu_->addAction(QString(), this, [this] { show_settings(); });
  dictionary_action = tray_menu_->addAction(QString(), this, [this] { show_dictionary(); });
  refresh_action = tray_menu_->addAction(QString(), this, [this] { _refresh_hotkey(); });
  tray_menu_->addSeparator();
  about_action = tray_menu_->addAction(QString(), this, [this] { show_about(); });
  exit_action = tray_menu_->addAction(QString(), this, [this] { quit(); });
  _retranslate_tray();
  // The menu follows a change of the interface language at once.
  connect(language_notifier(), &LanguageNotifier::language_changed, this, &VoxlarkApp::_retranslate_tray);
  tray_icon_->setContextMenu(tray_menu_);
  tray_icon_->setToolTip(QString::fromUtf8(APP_NAME));
  tray_icon_->show();
  log_->info("Tray menu created with {} entries", tray_menu_->actions().size());

  // A hotkey that is not active gets its own notice instead (start-up).
  if (config_->get(settings::behavior::show_notification) && hotkey_manager_ && hotkey_manager_->is_registered()) {
    const QString hotkey = QString::fromStdString(config_->get(settings::recording::hotkey)).toUpper();
    tray_icon_->showMessage(QString::fromUtf8(APP_NAME), t("app.ready", QString(), {{"hotkey", hotkey}}),
                            QSystemTrayIcon::Information, 3000);
  }
  _create_overlay();
}

// The timer is handled before the check for an unchanged state. A second error while the error
// icon is showing therefore restarts the full TRAY_ERROR_MS, and any other state cancels the
// pending return to idle.
void VoxlarkApp::_set_tray_state(ui::IconState state) {
  if (state == ui::IconState::Error) {
    tray_error_timer_.start();
  } else {
    tray_error_timer_.stop();
  }
  if (state == tray_state_) return;
  tray_state_ = state;
  if (tray_icon_) tray_icon_->setIcon(tray_state_icon(state));
}

// Any text other than the two named states counts as idle. Recording and processing replace an
// error icon at once, whereas idle is dropped while the error timer runs; the timeout then calls
// this method again.
void VoxlarkApp::_on_dictation_state(const QString& state) {
  if (state == QLatin1String(RecordingOverlay::STATE_RECORDING)) {
    _set_tray_state(ui::IconState::Recording);
  } else if (state == QLatin1String(RecordingOverlay::STATE_PROCESSING)) {
    _set_tray_state(ui::IconState::Processing);
  } else if (!tray_error_timer_.isActive()) {
    // Idle; a failure's icon stays for its time.
    _set_tray_state(ui::IconState::Idle);
  }
}

void VoxlarkApp::_retranslate_tray() {
  // Does nothing until the menu exists. Later calls only change the texts of the existing actions,
  // so the menu and its connections stay as they are.
  if (!tray_menu_) return;
  // Japanese menus put the mnemonic after the text: "設定(&S)".
  const bool appended = get_i18n()->language() == "ja";
  // The mnemonic letters are the same in every language and must differ from one another, or one
  // key would match two entries.
  const struct {
    QAction* action;
    const char* key;
    QString fallback;
    char letter;
  } entries[] = {
      {start_action, "tray.start_recording", QString(), 'R'},
      {settings_action, "tray.settings", QString(), 'S'},
      {dictionary_action, "tray.dictionary", QString(), 'D'},
      {refresh_action, "tray.refresh_hotkey", QStringLiteral("Refresh Hotkey"), 'H'},
      {about_action, "tray.about", QString(), 'A'},
      {exit_action, "tray.exit", QString(), 'X'},
  };
  for (const auto& entry : entries) {
    if (entry.action) {
      entry.action->setText(ui::with_mnemonic(t(entry.key, entry.fallback), QLatin1Char(entry.letter), appended));
    }
  }
}

void VoxlarkApp::_show_overlay_context_menu(const QPoint& pos) {
  // popup() returns at once, unlike exec(), so the overlay's caller is not held up while the menu
  // is open.
  if (tray_menu_) tray_menu_->popup(pos);
}

// Built on the first cue and reused afterwards. A player passed in the options takes precedence
// over the platform's. If building throws, cue_player_ stays empty and the next cue tries again;
// both callers call this inside their try block for that reason.
CuePlayer& VoxlarkApp::_cue_player() {
  if (!cue_player_) {
    if (!sound_player_) {
      sound_player_ = options_.sound_player ? options_.sound_player
                                            : std::shared_ptr<platform::SoundPlayer>(platform::create_sound_player());
    }
    cue_player_ = std::make_unique<CuePlayer>(sound_player_);
  }
  return *cue_player_;
}

void VoxlarkApp::_play_sound(const std::string& sound_type, std::optional<double>* played_until) {
  // Cleared first, so a cue that fails does not leave the caller with the time of an earlier one.
  // The pointer may be null when the caller does not need the time.
  if (played_until) played_until->reset();
  try {
    _cue_player().play(sound_type, get_temp_folder(), played_until);
  } catch (const std::exception& e) {
    log_->debug("Could not play sound: {}", e.what());
  }
}

void VoxlarkApp::_play_sound_async(const std::string& sound_type) {
  // Covers only what is thrown before play_async() returns. A cue that cannot be played is logged
  // at debug level and does not stop the dictation.
  try {
    _cue_player().play_async(sound_type, get_temp_folder());
  } catch (const std::exception& e) {
    log_->debug("Could not play sound: {}", e.what());
  }
}

void VoxlarkApp::_run_dialog(QDialog& dialog) {
  // The overlay stays on top of everything: it must not cover a dialog of ours (the settings'
  // Save button on a small screen). Placed once the dialog is shown and placed itself.
  QPointer<RecordingOverlay> overlay = recording_overlay_;
  // Both pointers are guarded because exec() runs a nested event loop, in which either window
  // could be destroyed before the callback runs.
  QPointer<QDialog> shown = &dialog;
  // Queued before exec() but run by its event loop, when the dialog has its final frame. With the
  // dialog as context, the call is dropped if the dialog is gone.
  QTimer::singleShot(0, &dialog, [overlay, shown] {
    if (overlay && shown && overlay->isVisible()) overlay->step_aside(shown->frameGeometry());
  });
  dialog.exec();
  // Runs however the dialog was closed, even if the overlay was hidden and never stepped aside.
  if (overlay) overlay->come_back();
}

void VoxlarkApp::show_settings() {
  SettingsDialog dialog;
  connect(&dialog, &SettingsDialog::settings_changed, this, &VoxlarkApp::_on_settings_changed);
  if (hotkey_manager_ && dialog.hotkey_tab) {
    // The callbacks hold a plain pointer, so the manager must not be replaced while they can still
    // be called. They let the hotkey tab suspend the active hotkey and resume it.
    HotkeyManager* manager = hotkey_manager_.get();
    dialog.hotkey_tab->set_hotkey_callbacks([manager] { manager->suspend(); }, [manager] { manager->resume(); });
  }
  _run_dialog(dialog);
}

void VoxlarkApp::show_dictionary() {
  DictionaryDialog dialog;
  _run_dialog(dialog);
}

void VoxlarkApp::show_about() {
  QDialog dialog;
  dialog.setWindowTitle(t("about.title"));
  dialog.setFixedWidth(450);
  auto* layout = new QVBoxLayout(&dialog);

  const QString website = t("about.website");
  // Texts are escaped before they enter the markup. Where a paragraph has several places, one
  // arg() call fills them all in a single pass, so a "%2" inside a translation or a percent sign
  // in the address is not taken for a placeholder.
  const QString html =
      QStringLiteral("<h2>%1</h2>").arg(QString::fromUtf8(APP_NAME).toHtmlEscaped()) +
      QStringLiteral("<p>%1</p>")
          .arg(t("app.version", QString(), {{"version", QString::fromUtf8(APP_VERSION)}}).toHtmlEscaped()) +
      QStringLiteral("<p>%1</p>").arg(t("about.description").toHtmlEscaped()) + QStringLiteral("<hr>") +
      QStringLiteral("<p>%1<br><a href=\"%2\">%3</a></p>")
          .arg(t("about.credits").toHtmlEscaped(), website.toHtmlEscaped(), website.toHtmlEscaped()) +
      QStringLiteral("<p>%1<br>&bull; %2<br>&bull; %3</p>")
          .arg(t("about.based_on").toHtmlEscaped(), t("about.original1").toHtmlEscaped(),
               t("about.original2").toHtmlEscaped()) +
      QStringLiteral("<p>%1<br>Voxlark authors &mdash; <a href=\"%2\">%3</a></p>")
          .arg(t("about.icon_credit").toHtmlEscaped(), website.toHtmlEscaped(), website.toHtmlEscaped()) +
      QStringLiteral("<p><b>%1</b><br>%2</p>")
          .arg(t("about.third_party").toHtmlEscaped(), t("about.third_party_note").toHtmlEscaped()) +
      QStringLiteral("<p>%1</p>").arg(t("about.license").toHtmlEscaped());
  auto* label = new QLabel(html, &dialog);
  label->setObjectName(QStringLiteral("about_text"));
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  // With this on, QLabel would open links itself and not emit linkActivated, bypassing both the
  // address check and options_.open_url.
  label->setOpenExternalLinks(false);
  connect(label, &QLabel::linkActivated, this, [this](const QString& link) {
    if (is_web_url(link)) options_.open_url ? options_.open_url(link) : QDesktopServices::openUrl(QUrl(link));
  });
  layout->addWidget(label);

  auto* buttons = new QHBoxLayout();
  auto* licenses = new QPushButton(t("about.view_licenses"), &dialog);
  licenses->setObjectName(QStringLiteral("view_licenses"));
  connect(licenses, &QPushButton::clicked, this, [this] { _open_licenses_file(); });
  buttons->addWidget(licenses);
  buttons->addStretch();
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  _run_dialog(dialog);
}

void VoxlarkApp::_open_licenses_file() {
  const fs::path licenses_path = get_resource_path("THIRD_PARTY_LICENSES.txt");
  if (!file_exists(licenses_path)) {
    log_->warn("Licenses file not found: {}", path_to_utf8(licenses_path));
    return;
  }
  // Built as a file address because open_url takes address text. is_web_url() is not asked here,
  // as it would refuse the file scheme.
  const QString url = QUrl::fromLocalFile(QString::fromStdString(path_to_utf8(licenses_path))).toString();
  if (options_.open_url) {
    options_.open_url(url);
  } else {
    QDesktopServices::openUrl(QUrl(url));
  }
}

void VoxlarkApp::_check_for_updates() {
  if (!should_check_for_updates(*config_)) return;
  std::optional<Json> update = check_for_updates(options_.app_version, options_.version_url, options_.update_client);
  // Stored whether or not an update was found, and before the question is shown, so the time does
  // not depend on when or how the person answers.
  update_last_check_time(*config_);
  if (update) _show_update_dialog(*update);
}

void VoxlarkApp::_show_update_dialog(const Json& update_info) {
  // Gives an empty string when the data is not an object, or the member is missing or not a
  // string. The checks must come first: indexing a const Json with a missing key is undefined.
  auto text_member = [&](const char* name) {
    if (update_info.is_object() && update_info.contains(name) && update_info[name].is_string()) {
      return QString::fromStdString(update_info[name].get<std::string>());
    }
    return QString();
  };
  QString message = t("update.available_message", QString(),
                      {{"current", QString::fromStdString(options_.app_version)}, {"new", text_member("version")}});
  const QString notes = text_member("release_notes");
  if (!notes.isEmpty()) message += QStringLiteral("\n\n") + notes;
  const auto answer =
      ui::ModalPrompts::question(nullptr, t("update.title"), message, QMessageBox::Yes | QMessageBox::No);
  // Closing the box without choosing Yes counts as a no.
  if (answer != QMessageBox::Yes) return;
  const QString url = text_member("download_url");
  // The address comes from the update data, so it is checked before it is opened. A missing
  // download_url arrives here as empty text and ends in the same warning.
  if (!is_web_url(url)) {
    log_->warn("Update download address is not a web address, not opened: {}", url.toStdString());
    return;
  }
  if (options_.open_url) {
    options_.open_url(url);
  } else {
    QDesktopServices::openUrl(QUrl(url));
  }
}

}  // namespace voxlark
