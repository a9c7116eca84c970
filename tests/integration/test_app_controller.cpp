// The controller in this process, on the X server, with the hotkey registration, the
// keyboard hook and the cue player replaced by the platform fakes: settings application,
// the update check against a loopback update server, the tray menu and the cues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QGroupBox>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QMouseEvent>
#include <QScreen>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QDeadlineTimer>
#include <QTimer>

#include "base/json.h"
#include "base/logging.h"
#include "core/audio_recorder.h"
#include "core/clipboard.h"
#include "core/offline_whisper.h"
#include "core/tones.h"
#include "core/transcription.h"
#include "dictation_pipeline.h"
#include "guarded_application.h"
#include "hotkey/hotkey_manager.h"
#include "hotkey/hotkey_parser.h"
#include "platform/fake/fake_delivery.h"
#include "platform/fake/fake_desktop_notifier.h"
#include "platform/fake/fake_hotkey_backend.h"
#include "platform/fake/fake_keyboard_hook.h"
#include "platform/fake/fake_sound_player.h"
#include "platform/fake/memory_credential_store.h"
#include "support/event_loop_wait.h"
#include "support/log_capture.h"
#include "support/event_loop_wait.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "ui/common/app_icon.h"
#include "ui/common/modal_prompts.h"
#include "ui/overlay/notification.h"
#include "ui/overlay/recording_overlay.h"
#include "ui/settings/dictionary_dialog.h"
#include "ui/settings/general_settings_tab.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/transcription_settings_tab.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "utils/i18n.h"
#include "voxlark_app.h"

namespace voxlark {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::Reply;

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_default_credential_store(std::make_shared<platform::MemoryCredentialStore>());
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    ui::ModalPrompts::set_automatic(true);
    ui::ModalPrompts::clear();
  }
  void TearDown() override {
    app_.reset();
    ui::ModalPrompts::set_automatic(false);
  }

  fs::path data() const { return dir_ / "data"; }

  Json config(const Json& extra = Json::object()) const {
    Json c = {{"config_version", 4},
              {"api", {{"provider", "local"}, {"local_host", "127.0.0.1"}, {"local_port", 9}}},
              {"ui", {{"language", "en"}, {"theme", "dark"}}},
              {"behavior", {{"start_with_windows", false}}},
              {"update", {{"last_check", static_cast<double>(std::time(nullptr))}}}};
    c.merge_patch(extra);
    return c;
  }
  void write_config(const Json& c) const { test::spit(data() / "config.json", c.dump(2)); }

  // Changes config.json as the settings dialog would, then applies it.
  void save_settings(const Json& patch) {
    Json on_disk = parse_json(test::slurp(data() / "config.json"));
    on_disk.merge_patch(patch);
    write_config(on_disk);
    app_->_on_settings_changed();
  }

  VoxlarkApp& make_app(AppOptions options = {}) {
    options.hotkey_backend = backend_;
    options.keyboard_hook = hook_;
    if (!options.sound_player) options.sound_player = player_;
    if (!options.desktop_notifier) options.desktop_notifier = notifier_;
    options.data_folder = data();
    options.install_process_handlers = false;
    options.open_url = [this](const QString& url) {
      opened_.push_back(url.toStdString());
      return true;
    };
    app_ = std::make_unique<VoxlarkApp>(nullptr, options);
    return *app_;
  }

  std::pair<unsigned, unsigned> combo(const std::string& text) const { return parse_hotkey(text); }

  test::TempDir dir_;
  test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (dir_ / "xdg").string()};
  test::ScopedEnv pulse_{
      "PULSE_SERVER",
      std::getenv("PULSE_SERVER")
          ? std::optional<std::string>(std::getenv("PULSE_SERVER"))
          : std::optional<std::string>(
                std::string("unix:") +
                (std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "/nonexistent") + "/pulse/native")};
  std::shared_ptr<platform::FakeHotkeyBackend> backend_ = std::make_shared<platform::FakeHotkeyBackend>();
  std::shared_ptr<platform::FakeKeyboardHook> hook_ = std::make_shared<platform::FakeKeyboardHook>();
  std::shared_ptr<platform::FakeSoundPlayer> player_ = std::make_shared<platform::FakeSoundPlayer>();
  // No desktop notification service: the toasts are Voxlark's own windows.
  std::shared_ptr<platform::FakeDesktopNotifier> notifier_ = std::make_shared<platform::FakeDesktopNotifier>();
  std::unique_ptr<VoxlarkApp> app_;
  std::vector<std::string> opened_;
};

// --- settings application ----------------------------------------------------------------------

TEST_F(Controller, UnchangedSettingsRenewTheServicesAndKeepThemeAndHotkey) {
  write_config(config());
  auto& app = make_app();
  RecordingOverlay* overlay = app.recording_overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->theme(), "dark");
  AudioRecorder* recorder = app.audio_recorder();
  TranscriptionService* service = app.transcription_service();
  HotkeyManager* manager = app.hotkey_manager();
  backend_->clear_calls();

  test::LogCapture log;
  save_settings(Json::object());
  EXPECT_NE(app.audio_recorder(), recorder);
  EXPECT_NE(app.transcription_service(), service);
  EXPECT_EQ(app.hotkey_manager(), manager);
  EXPECT_EQ(app.recording_overlay(), overlay);
  EXPECT_EQ(overlay->theme(), "dark");
  EXPECT_TRUE(backend_->calls().empty()) << "the unchanged hotkey is not registered again";
  EXPECT_TRUE(backend_->is_registered(MAIN_HOTKEY_ID));
  EXPECT_TRUE(log.has(spdlog::level::info, "Hotkey updated to: ctrl+space"));
  EXPECT_FALSE(log.contains("Theme updated to"));
  const std::string text = log.text();
  const auto first = text.find("Settings changed, reloading configuration");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("Configuration reloaded", first), std::string::npos);
}

TEST_F(Controller, NewHotkeyIsRegisteredAndShownOnTheOverlay) {
  write_config(config());
  auto& app = make_app();
  save_settings({{"recording", {{"hotkey", "ctrl+shift+k"}}}});
  ASSERT_TRUE(backend_->is_registered(MAIN_HOTKEY_ID));
  EXPECT_EQ(backend_->registration(MAIN_HOTKEY_ID).second, combo("ctrl+shift+k").second);
  EXPECT_EQ(app.recording_overlay()->hotkey_display(), "CTRL+SHIFT+K");
}

TEST_F(Controller, HotkeyHeldByAnotherProgramKeepsTheOldOne) {
  write_config(config());
  make_app();
  const auto [mods, vk] = combo("ctrl+alt+j");
  backend_->hold_elsewhere(mods, vk);
  test::LogCapture log;
  save_settings({{"recording", {{"hotkey", "ctrl+alt+j"}}}});
  EXPECT_TRUE(log.has(spdlog::level::warn, "Failed to update hotkey to: ctrl+alt+j"));
  ASSERT_TRUE(backend_->is_registered(MAIN_HOTKEY_ID));
  EXPECT_EQ(backend_->registration(MAIN_HOTKEY_ID).second, combo("ctrl+space").second);
}

TEST_F(Controller, ThemeSwitchRecoloursTheOverlay) {
  write_config(config());
  auto& app = make_app();
  test::LogCapture log;
  save_settings({{"ui", {{"theme", "light"}}}});
  EXPECT_EQ(app.current_theme(), "light");
  EXPECT_EQ(app.recording_overlay()->theme(), "light");
  EXPECT_TRUE(log.has(spdlog::level::info, "Theme updated to: light"));
}

// Where the person drags the overlay is kept per screen size and taken at the next start; a
// kept place that would put it (partly) off the screen is pulled back onto it.
TEST_F(Controller, DraggedOverlayKeepsItsPlaceForTheScreenSize) {
  write_config(config());
  auto& app = make_app();
  RecordingOverlay* overlay = app.recording_overlay();
  const QRect screen = overlay->screen()->geometry();
  const std::string key = std::to_string(screen.width()) + "x" + std::to_string(screen.height());
  const QPoint before = overlay->pos();
  // A drag by 40 to the left and 300 up, from a point on the status label.
  const QPoint grip(60, 20);
  const QPointF from(overlay->mapToGlobal(grip));
  const QPointF to = from + QPointF(-40, -300);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(grip), from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(overlay, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(grip), to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(overlay, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(grip), to, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(overlay, &release);
  const QPoint dropped = before + QPoint(-40, -300);
  EXPECT_EQ(overlay->pos(), dropped);
  const Json stored = parse_json(test::slurp(data() / "config.json"))["ui"]["overlay_positions"];
  EXPECT_EQ(stored, (Json{{key, {dropped.x() - screen.x(), dropped.y() - screen.y()}}})) << stored.dump();

  app_.reset();
  EXPECT_EQ(make_app().recording_overlay()->pos(), dropped) << "taken at the next start";

  // Kept on a screen that was bigger, or written by hand: whole on this screen.
  app_.reset();
  Json c = parse_json(test::slurp(data() / "config.json"));
  c["ui"]["overlay_positions"][key] = {5000, -80};
  write_config(c);
  EXPECT_EQ(make_app().recording_overlay()->pos(), QPoint(screen.right() + 1 - 360, screen.y()));
  // Nonsense is left alone: the usual place.
  app_.reset();
  c["ui"]["overlay_positions"] = "here";
  write_config(c);
  EXPECT_EQ(make_app().recording_overlay()->pos(), before);
}

TEST_F(Controller, AutostartFollowsTheSetting) {
  const fs::path entry = dir_ / "xdg" / "autostart" / "example.voxlark.Voxlark.desktop";
  write_config(config({{"behavior", {{"start_with_windows", true}}}}));
  make_app();
  EXPECT_TRUE(fs::exists(entry)) << "written at construction";
  save_settings({{"behavior", {{"start_with_windows", false}}}});
  EXPECT_FALSE(fs::exists(entry));
  save_settings(Json::object());  // already gone: still fine
  EXPECT_FALSE(fs::exists(entry));
  save_settings({{"behavior", {{"start_with_windows", true}}}});
  EXPECT_TRUE(fs::exists(entry));
}

TEST_F(Controller, SettingsSavedDuringARecordingKeepItsRecorderUntilItEnds) {
  write_config(config({{"behavior", {{"play_sound", false}}}}));
  auto& app = make_app();
  app.toggle_recording();
  ASSERT_TRUE(app.recording_overlay()->is_recording());
  AudioRecorder* running = app.audio_recorder();
  ASSERT_TRUE(running->is_open());

  save_settings({{"recording", {{"sample_rate", 22050}}}});
  EXPECT_EQ(app.audio_recorder(), running) << "the capture keeps its owner";
  ASSERT_NE(app.pending_recorder(), nullptr);
  EXPECT_EQ(app.pending_recorder()->sample_rate(), 22050);

  app.cancel_recording();
  EXPECT_EQ(app.pending_recorder(), nullptr);
  EXPECT_EQ(app.audio_recorder()->sample_rate(), 22050);
  EXPECT_FALSE(app.audio_recorder()->is_open());
}

// Runs `act` on the first modal dialog of type T once it is open (the opener is blocked in exec).
template <typename T>
void when_modal(std::function<void(T*)> act) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      act(dialog);
    }
  });
  poll->start(20);
}

TEST_F(Controller, SettingsDialogFromTheMenuAppliesItsSave) {
  write_config(config());
  auto& app = make_app();
  AudioRecorder* recorder = app.audio_recorder();
  test::LogCapture log;
  bool hotkey_kept = false;
  when_modal<SettingsDialog>([&](SettingsDialog* dialog) {
    hotkey_kept = backend_->is_registered(MAIN_HOTKEY_ID);
    dialog->save_button->click();
  });
  app.settings_action->trigger();
  EXPECT_TRUE(hotkey_kept) << "opening the dialog leaves the hotkey working";
  EXPECT_TRUE(log.has(spdlog::level::info, "Settings changed, reloading configuration")) << log.text();
  EXPECT_TRUE(log.has(spdlog::level::info, "Configuration reloaded"));
  EXPECT_NE(app.audio_recorder(), recorder);
}

// The overlay stays on top of every window: while a dialog of ours is open under it, it moves
// off the dialog (the settings' Save button on a small screen), and comes back after.
TEST_F(Controller, OverlayStepsAsideFromAnOpenDialogAndComesBack) {
  write_config(config());
  auto& app = make_app();
  RecordingOverlay* overlay = app.recording_overlay();
  ASSERT_TRUE(overlay->isVisible());
  const QRect screen = overlay->screen()->geometry();
  // In the middle of the screen, where a dialog opens.
  const QPoint middle = screen.center() - QPoint(overlay->width() / 2, overlay->height() / 2);
  overlay->move(middle);
  bool off = false;
  bool on_screen = false;
  when_modal<SettingsDialog>([&](SettingsDialog* dialog) {
    QDeadlineTimer deadline(10000);
    while (overlay->frameGeometry().intersects(dialog->frameGeometry()) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    off = !overlay->frameGeometry().intersects(dialog->frameGeometry());
    on_screen = screen.contains(overlay->frameGeometry());
    dialog->reject();
  });
  app.settings_action->trigger();
  EXPECT_TRUE(off) << "the overlay covers the dialog";
  EXPECT_TRUE(on_screen);
  EXPECT_EQ(overlay->pos(), middle) << "back where it was";
}

TEST_F(Controller, DictionaryDialogFromTheMenuOpensModally) {
  write_config(config());
  auto& app = make_app();
  bool opened = false;
  when_modal<DictionaryDialog>([&](DictionaryDialog* dialog) {
    opened = true;
    dialog->reject();
  });
  app.dictionary_action->trigger();
  EXPECT_TRUE(opened);
}

// --- update check -------------------------------------------------------------------------------

struct UpdateCase {
  const char* name;
  double hours_since_check;
  const char* current;
  const char* document;
  bool request;
  bool question;
};

class UpdateCheck : public Controller, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateCheck, AsksOnlyForANewerVersionOncePerDay) {
  const UpdateCase& c = GetParam();
  LoopbackServer server;
  server.set_reply("/voxlark/version.json", Reply::json(200, c.document));
  const double now = static_cast<double>(std::time(nullptr));
  write_config(config({{"update", {{"last_check", now - c.hours_since_check * 3600}}}}));
  AppOptions options;
  options.version_url = server.url("/voxlark/version.json");
  options.app_version = c.current;
  make_app(options);
  EXPECT_EQ(server.request_count(), c.request ? 1u : 0u);
  const auto& shown = ui::ModalPrompts::shown();
  EXPECT_EQ(shown.size(), c.question ? 1u : 0u);
  if (c.request) {
    const double stored = parse_json(test::slurp(data() / "config.json"))["update"]["last_check"].get<double>();
    EXPECT_GE(stored, now - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheck,
    ::testing::Values(UpdateCase{"TwentyThreeHours", 23, "3.0.0", R"({"version": "9.0.0"})", false, false},
                      UpdateCase{"TwentyFourHours", 24.01, "3.0.0", R"({"version": "9.0.0"})", true, true},
                      UpdateCase{"EqualVersion", 48, "3.0.0", R"({"version": "3.0.0"})", true, false},
                      UpdateCase{"NumericComparison", 48, "3.0.9", R"({"version": "3.0.10"})", true, true},
                      UpdateCase{"OlderServer", 48, "3.0.10", R"({"version": "3.0.9"})", true, false},
                      UpdateCase{"NotJson", 48, "3.0.0", "<html>", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Controller, UpdateQuestionOpensOnlyWebAddresses) {
  write_config(config());
  make_app();
  ui::ModalPrompts::set_next_answer(QMessageBox::Yes);
  app_->_show_update_dialog(
      {{"version", "3.1.0"}, {"download_url", "https://voxlark.example/download"}, {"release_notes", "Faster start."}});
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], "https://voxlark.example/download");
  ASSERT_EQ(ui::ModalPrompts::shown().size(), 1u);
  EXPECT_TRUE(ui::ModalPrompts::shown()[0].text.endsWith("\n\nFaster start."));
  EXPECT_TRUE(ui::ModalPrompts::shown()[0].text.contains("3.1.0"));

  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://voxlark.example/x", ""}) {
    ui::ModalPrompts::set_next_answer(QMessageBox::Yes);
    app_->_show_update_dialog({{"version", "3.1.0"}, {"download_url", url}});
  }
  EXPECT_EQ(opened_.size(), 1u);

  // No: nothing opened; without notes the message stands alone.
  ui::ModalPrompts::clear();
  ui::ModalPrompts::set_next_answer(QMessageBox::No);
  app_->_show_update_dialog({{"version", "3.1.0"}, {"download_url", "https://voxlark.example/download"}});
  EXPECT_EQ(opened_.size(), 1u);
  ASSERT_EQ(ui::ModalPrompts::shown().size(), 1u);
  EXPECT_EQ(ui::ModalPrompts::shown()[0].text,
            t("update.available_message", QString(), {{"current", APP_VERSION}, {"new", "3.1.0"}}));
}

// --- tray, cues, start-up checks ------------------------------------------------------------------

TEST_F(Controller, TrayMenuInOrderWithTheStyleIconWhenNoImageExists) {
  write_config(config());
  // No resource files below the working directory.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  test::LogCapture log;
  auto& app = make_app();
  fs::current_path(old_cwd);
  QStringList texts;
  for (QAction* action : app.tray_menu()->actions())
    texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  // Each entry has its mnemonic; the words shown are the same as ever.
  EXPECT_EQ(texts, (QStringList{"Start &Recording", "-", "&Settings", "&Dictionary", "Refresh &Hotkey", "-", "&About",
                                "E&xit"}));
  EXPECT_EQ(texts.replaceInStrings(QStringLiteral("&"), QString()),
            (QStringList{"Start Recording", "-", "Settings", "Dictionary", "Refresh Hotkey", "-", "About", "Exit"}));
  EXPECT_EQ(app.tray_icon()->contextMenu(), app.tray_menu());
  EXPECT_FALSE(app.tray_icon()->icon().isNull());
  EXPECT_TRUE(log.contains("Tray menu created with 8 entries"));
}

// A saved change of the interface language shows at once, in the same widgets: the tray menu,
// the overlay and a settings window that is open. English, Japanese, English again.
TEST_F(Controller, LanguageChangeRetranslatesTheTrayTheOverlayAndAnOpenSettingsWindow) {
  write_config(config());
  auto& app = make_app();
  RecordingOverlay* overlay = app.recording_overlay();
  ASSERT_NE(overlay, nullptr);
  QMenu* menu = app.tray_menu();
  SettingsDialog dialog;
  dialog.show();
  QGroupBox* behavior = nullptr;
  for (auto* group : dialog.general_tab->findChildren<QGroupBox*>()) {
    if (group->title() == QStringLiteral("Behavior")) behavior = group;
  }
  ASSERT_NE(behavior, nullptr);
  QSpinBox* seconds = dialog.transcription_tab->max_duration_spin;
  const auto menu_texts = [&] {
    QStringList texts;
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
  };

  struct Step {
    const char* language;
    QStringList menu;
    const char* ready;
    const char* hint;
    const char* behavior;
    const char* seconds;
    const char* tab;
  };
  const Step steps[] = {
      {"en",
       {"Start &Recording", "-", "&Settings", "&Dictionary", "Refresh &Hotkey", "-", "&About", "E&xit"},
       "Ready",
       "CTRL+SPACE to record",
       "Behavior",
       " seconds",
       "General"},
      {"ja",
       {"録音開始(&R)", "-", "設定(&S)", "辞書(&D)", "ホットキー更新(&H)", "-", "このアプリについて(&A)", "終了(&X)"},
       "準備完了",
       "CTRL+SPACEで録音",
       "動作",
       "秒",
       "一般"},
      {"en",
       {"Start &Recording", "-", "&Settings", "&Dictionary", "Refresh &Hotkey", "-", "&About", "E&xit"},
       "Ready",
       "CTRL+SPACE to record",
       "Behavior",
       " seconds",
       "General"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.language);
    save_settings({{"ui", {{"language", step.language}}}});
    EXPECT_EQ(menu_texts(), step.menu);
    EXPECT_EQ(app.tray_menu(), menu);
    EXPECT_EQ(app.recording_overlay(), overlay);
    EXPECT_EQ(overlay->status_label->text(), QString::fromUtf8(step.ready));
    EXPECT_EQ(overlay->hint_label->text(), QString::fromUtf8(step.hint));
    EXPECT_EQ(behavior->title(), QString::fromUtf8(step.behavior));
    EXPECT_EQ(seconds->suffix(), QString::fromUtf8(step.seconds));
    EXPECT_EQ(dialog.tab_widget->tabText(0), QString::fromUtf8(step.tab));
  }

  // A recording shows its own texts in the new language; an outcome keeps the words it was
  // given until the overlay is idle again.
  app.toggle_recording();
  ASSERT_TRUE(overlay->is_recording());
  save_settings({{"ui", {{"language", "ja"}}}});
  EXPECT_EQ(overlay->status_label->text(), QStringLiteral("録音中"));
  EXPECT_EQ(overlay->hint_label->text(), QStringLiteral("CTRL+SPACEで終了 | ESCでキャンセル"));
  app.cancel_recording();
  EXPECT_EQ(overlay->status_label->text(), QStringLiteral("キャンセルしました"));
  save_settings({{"ui", {{"language", "en"}}}});
  EXPECT_EQ(overlay->status_label->text(), QStringLiteral("キャンセルしました"));
  overlay->set_state(RecordingOverlay::STATE_IDLE);
  EXPECT_EQ(overlay->status_label->text(), QStringLiteral("Ready"));
}

TEST_F(Controller, TrayIconPrefersTheResourceImage) {
  write_config(config());
  const fs::path old_cwd = fs::current_path();
  fs::current_path(VOXLARK_SOURCE_DIR);
  auto& app = make_app();
  fs::current_path(old_cwd);
  EXPECT_EQ(app.tray_icon_file().filename(), "icon.png");
}

TEST_F(Controller, CuesArePlayedOnlyWhenSwitchedOn) {
  write_config(config({{"behavior", {{"play_sound", false}}}}));
  auto& app = make_app();
  app._play_sound("start");  // direct call plays
  EXPECT_EQ(player_->played.size(), 2u);
  player_->played.clear();
  fs::remove(dir_ / "run" / "voxlark" / "voxlark_start1.wav");
  app.toggle_recording();
  app.cancel_recording();
  EXPECT_TRUE(player_->played.empty());
  EXPECT_FALSE(fs::exists(dir_ / "run" / "voxlark" / "voxlark_start1.wav"));
}

// A start that cannot fully work still ends in a running program that says why, never in
// the fatal box: a hotkey that does not parse, one another program holds, a provider without key.
TEST_F(Controller, StartsThatCannotFullyWorkStillRunAndSayWhy) {
  struct Case {
    const char* what;
    Json config;
    const char* held_elsewhere;  // a combination another program holds, or nullptr
    std::vector<std::string> logged;
    bool hotkey_active;
  };
  const std::vector<Case> cases = {
      {"hotkey that does not parse",
       config({{"recording", {{"hotkey", "ctrl+/"}}}}),
       nullptr,
       {"Failed to register hotkey: Unknown key: /", "Hotkey 'ctrl+/' is inactive: Unknown key: /"},
       false},
      {"hotkey another program holds",
       config({{"recording", {{"hotkey", "ctrl+alt+h"}}}}),
       "ctrl+alt+h",
       {"Hotkey 'ctrl+alt+h' is inactive: it is already registered by another application"},
       false},
      {"provider without a key",
       config({{"api", {{"provider", "openai"}, {"api_keys", {{"groq", "gsk-x"}}}}}}),
       nullptr,
       {"Application not configured properly", "No API key is set for OpenAI. Enter one in Settings."},
       true},
  };
  for (const auto& c : cases) {
    backend_ = std::make_shared<platform::FakeHotkeyBackend>();
    if (c.held_elsewhere) {
      const auto [mods, vk] = combo(c.held_elsewhere);
      backend_->hold_elsewhere(mods, vk);
    }
    write_config(c.config);
    test::LogCapture log;
    auto& app = make_app();
    for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << c.what << ": " << line << "\n" << log.text();
    ASSERT_NE(app.hotkey_manager(), nullptr) << c.what;
    EXPECT_EQ(app.hotkey_manager()->is_registered(), c.hotkey_active) << c.what;
    ASSERT_NE(app.recording_overlay(), nullptr) << c.what;
    EXPECT_EQ(app.recording_overlay()->hint_label->text().contains("may be inactive"), !c.hotkey_active)
        << c.what << ": " << app.recording_overlay()->hint_label->text().toStdString();
    EXPECT_TRUE(log.contains("initialized successfully")) << c.what;

    // Settings can set a hotkey that works.
    save_settings({{"recording", {{"hotkey", "ctrl+shift+f9"}}}});
    EXPECT_TRUE(app.hotkey_manager()->is_registered()) << c.what;
    const auto [mods, vk] = combo("ctrl+shift+f9");
    EXPECT_TRUE(backend_->is_registered(MAIN_HOTKEY_ID)) << c.what;
    EXPECT_EQ(app.hotkey_manager()->get_status()["vk_code"], vk) << c.what;
    EXPECT_EQ(app.hotkey_manager()->get_status()["modifiers"], mods) << c.what;
    EXPECT_FALSE(app.recording_overlay()->hint_label->text().contains("may be inactive")) << c.what;
    app_.reset();
  }
}

TEST_F(Controller, SavedCopiesNeverOverwriteEachOther) {
  const fs::path folder = dir_ / "copies";
  write_config(config({{"recording", {{"save_recordings", true}, {"save_folder", folder.string()}}}}));
  auto& app = make_app();
  const fs::path temp = dir_ / "take.wav";
  test::spit(temp, "RIFF-take");

  test::LogCapture log;
  app._save_recording(temp.string(), true);  // the folder does not exist yet
  EXPECT_TRUE(log.has(spdlog::level::warn, "Save folder not configured or doesn't exist: " + folder.string()));

  fs::create_directories(folder);
  for (int i = 0; i < 3; ++i) app._save_recording(temp.string(), true);
  app._save_recording(temp.string(), false);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
    EXPECT_EQ(test::slurp(entry.path()), "RIFF-take");
    EXPECT_EQ(fs::last_write_time(entry.path()), fs::last_write_time(temp)) << "file times are kept";
  }
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.find("_failed") != std::string::npos; }),
            1);
  EXPECT_FALSE(log.contains("Failed to save recording"));
}

TEST_F(Controller, LostHotkeyIsMarkedAndRefreshBringsItBack) {
  write_config(config());
  auto& app = make_app();
  const auto [mods, vk] = combo("ctrl+space");
  test::LogCapture log;
  // Another program takes the combination; the manual refresh cannot get it back.
  backend_->hold_elsewhere(mods, vk);
  app._refresh_hotkey();
  EXPECT_TRUE(log.has(spdlog::level::info, "Manual hotkey refresh requested from tray menu"));
  EXPECT_TRUE(log.has(spdlog::level::warn, "Hotkey status: INACTIVE (may need manual refresh)")) << log.text();
  EXPECT_FALSE(backend_->is_registered(MAIN_HOTKEY_ID));

  backend_->release_elsewhere(mods, vk);
  app._refresh_hotkey();
  EXPECT_TRUE(log.has(spdlog::level::info, "Hotkey status: ACTIVE (recovered)")) << log.text();
  EXPECT_TRUE(backend_->is_registered(MAIN_HOTKEY_ID));
}

TEST_F(Controller, EscapeIsArmedOnlyWhileRecording) {
  write_config(config({{"behavior", {{"play_sound", false}}}}));
  auto& app = make_app();
  EXPECT_FALSE(backend_->is_registered(ESCAPE_HOTKEY_ID));
  app.toggle_recording();
  EXPECT_TRUE(backend_->is_registered(ESCAPE_HOTKEY_ID));
  app._handle_escape_during_recording();
  EXPECT_FALSE(backend_->is_registered(ESCAPE_HOTKEY_ID));
  EXPECT_TRUE(app.recording_overlay()->is_idle());
  // Escape while idle does nothing.
  test::LogCapture log;
  app._handle_escape_during_recording();
  EXPECT_FALSE(log.contains("cancelling"));
}

TEST_F(Controller, ErrorEscapingAnEventHandlerIsLoggedAndTheLoopGoesOn) {
  test::LogCapture log;
  bool after = false;
  QTimer::singleShot(0, [] { throw std::runtime_error("handler broke"); });
  QTimer::singleShot(20, [&] { after = true; });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!after && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_TRUE(after);
  EXPECT_TRUE(log.has(spdlog::level::err, "Uncaught exception: std::runtime_error: handler broke")) << log.text();
}

// --- delivery outcome ------------------------------------------------------------------------

// The test environment's sound server, as found before any fixture changed XDG_RUNTIME_DIR.
const std::string ENV_PULSE_SERVER = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER")
                                     : std::getenv("XDG_RUNTIME_DIR")
                                         ? std::string("unix:") + std::getenv("XDG_RUNTIME_DIR") + "/pulse/native"
                                         : std::string();

int run_program(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) return -1;
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The in-memory clipboard whose waits run the event loop, as the X11 clipboard's do: a timer
// that is due fires inside them.
class EventLoopClipboard final : public platform::TextClipboard {
 public:
  using TextClipboard::set_text;
  using TextClipboard::watch_fetch;
  explicit EventLoopClipboard(platform::fake::FakeTextClipboard& fake) : fake_(fake) {}
  std::optional<std::string> text() override { return fake_.text(); }
  platform::ClipboardSnapshot snapshot(platform::Selection s, std::size_t limit) override {
    return fake_.snapshot(s, limit);
  }
  void restore(platform::Selection s, const platform::ClipboardSnapshot& snap) override { fake_.restore(s, snap); }
  void set_text(const std::string& utf8, bool transient, platform::Selection s) override {
    if (broken) throw Unforeseen{};
    fake_.set_text(utf8, transient, s);
  }
  void wait(std::chrono::milliseconds duration) override {
    fake_.wait(duration);
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  void watch_fetch(platform::Selection s) override { fake_.watch_fetch(s); }
  platform::FetchResult wait_for_fetch(std::chrono::milliseconds timeout) override {
    return fake_.wait_for_fetch(timeout);
  }

  // Every write throws something that is no std::exception: a part failing in a way that
  // nobody foresaw, which no handler on the way expects.
  struct Unforeseen {};
  bool broken = false;

 private:
  platform::fake::FakeTextClipboard& fake_;
};

class ControllerDelivery : public Controller {
 protected:
  void SetUp() override {
    Controller::SetUp();
    server_.set_reply("/v1/audio/transcriptions", Reply::json(200, R"({"text": "spoken words"})"));
  }

  VoxlarkApp& start(const Json& extra = Json::object(), std::shared_ptr<platform::SoundPlayer> sound_player = {}) {
    Json c = config({{"api", {{"local_port", server_.port()}}}, {"behavior", {{"play_sound", false}}}});
    c.merge_patch(extra);
    write_config(c);
    AppOptions options;
    options.text_delivery = &delivery_;
    options.sound_player = std::move(sound_player);
    return make_app(options);
  }

  // A whole dictation: a recording of a tone from the virtual microphone, then processing.
  // `before_finish` runs between the recording and the press that finishes it.
  void dictate(VoxlarkApp& app, const std::function<void()>& before_finish = {}) {
    const fs::path tone = dir_ / "tone.wav";
    if (!fs::exists(tone)) {
      ASSERT_EQ(run_program("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", QString::fromStdString(tone.string()),
                                    "synth", "1.2", "sine", "440", "vol", "0.5"}),
                0);
    }
    app.toggle_recording();
    ASSERT_TRUE(app.recording_overlay()->is_recording());
    ASSERT_EQ(run_program("paplay", {"--device=micsink", QString::fromStdString(tone.string())}), 0);
    if (before_finish) before_finish();
    app.toggle_recording();
    // The requests run on the pipeline's worker: the dictation ends when its outcome is shown.
    ASSERT_TRUE(test::serve_until([&] { return !app.pipeline()->busy(); }, 150000));
  }

  // A recording as dictate() makes it, finished, with its request still running.
  void dictate_until_sent(VoxlarkApp& app) {
    const fs::path tone = dir_ / "tone.wav";
    if (!fs::exists(tone)) {
      ASSERT_EQ(run_program("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", QString::fromStdString(tone.string()),
                                    "synth", "1.2", "sine", "440", "vol", "0.5"}),
                0);
    }
    app.toggle_recording();
    ASSERT_TRUE(app.recording_overlay()->is_recording());
    ASSERT_EQ(run_program("paplay", {"--device=micsink", QString::fromStdString(tone.string())}), 0);
    app.toggle_recording();
    ASSERT_TRUE(app.pipeline()->waiting()) << "the request is under way when the press has been handled";
  }

  // The toasts on screen, newest last.
  static std::vector<std::pair<std::string, std::string>> toasts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* toast = qobject_cast<NotificationOverlay*>(w); toast && !toast->isHidden()) {
        out.emplace_back(toast->icon_type().toStdString(), toast->message().toStdString());
      }
    }
    return out;
  }
  static bool has_toast(const std::string& icon, const std::string& message) {
    const auto all = toasts();
    return std::find(all.begin(), all.end(), std::make_pair(icon, message)) != all.end();
  }
  bool chord_sent() const {
    return std::any_of(journal_.begin(), journal_.end(), [](const std::string& e) { return e.rfind("chord", 0) == 0; });
  }

  test::ScopedEnv sound_server_{"PULSE_SERVER", ENV_PULSE_SERVER};
  LoopbackServer server_;
  platform::fake::Journal journal_;
  platform::fake::FakeTextClipboard clipboard_{journal_};
  EventLoopClipboard event_loop_clipboard_{clipboard_};
  platform::fake::FakeKeyInjector injector_{journal_};
  TextDelivery delivery_{event_loop_clipboard_, injector_};
};

// Settings whose selected prompt goes to `chat`, which refuses the key.
// Settings whose selected prompt "Polite" goes to the custom LLM endpoint of `chat`.
Json formatting_through(LoopbackServer& chat, const char* api_key) {
  return {{"llm",
           {{"provider", "custom"},
            {"provider_settings",
             {{"custom", {{"api_key", api_key}, {"model", "m"}, {"endpoint", chat.url("/v1/chat/completions")}}}}},
            {"prompts", Json::array({{{"name", "Polite"}, {"prompt", "Make it polite."}}})},
            {"selected_prompt", "Polite"}}}};
}

Json refused_formatting(LoopbackServer& chat) {
  chat.set_reply("/v1/chat/completions", Reply::json(401, R"({"error": {"message": "bad key"}})"));
  Json settings = formatting_through(chat, "sk-wrong");
  settings["behavior"] = {{"copy_to_clipboard", false}};
  return settings;
}

// A failed formatting keeps the transcription: on the clipboard, not pasted, with a warning.
TEST_F(ControllerDelivery, FailedFormattingLeavesTheTranscriptionOnTheClipboard) {
  LoopbackServer chat;
  auto& app = start(refused_formatting(chat));
  test::LogCapture log;
  dictate(app);
  EXPECT_TRUE(log.contains("LLM formatting failed: "));
  EXPECT_EQ(clipboard_.clipboard_text(), "spoken words");
  EXPECT_FALSE(clipboard_.content_transient);
  EXPECT_FALSE(chord_sent());
  EXPECT_TRUE(has_toast("warning", "Formatting failed. The transcription is on the clipboard."));
  EXPECT_EQ(app.recording_overlay()->status_label->text().toStdString(),
            t("settings.llm.formatting_failed").toStdString());
  EXPECT_TRUE(fs::exists(get_temp_audio_path())) << "the recording stays, as after any formatting failure";
}

// Pasted by hand into the same field, the kept transcription is spaced as a pasted one is.
TEST_F(ControllerDelivery, FailedFormattingKeepsTheTrailingSpaceSetting) {
  LoopbackServer chat;
  Json settings = refused_formatting(chat);
  settings["behavior"]["add_trailing_space"] = true;
  auto& app = start(settings);
  test::LogCapture log;
  dictate(app);
  ASSERT_TRUE(log.contains("unformatted transcription was left on the clipboard"));
  EXPECT_EQ(clipboard_.clipboard_text(), "spoken words ");
  EXPECT_FALSE(chord_sent());
}

// A transcription that outlasts the processing watchdog and then succeeds is delivered and
// shown as done: the watchdog starts afresh when the result arrives (the delivery's waits,
// about 0.6 s, stay well inside it) and ends with the outcome.
TEST_F(ControllerDelivery, SlowTranscriptionIsNoTimeOut) {
  Reply slow = Reply::json(200, R"({"text": "worth the wait"})");
  slow.delay_ms = 6000;
  server_.set_reply("/v1/audio/transcriptions", slow);
  auto& app = start({{"behavior", {{"copy_to_clipboard", true}}}});
  app.recording_overlay()->set_processing_timeout_interval(5000);
  bool timed_out = false;
  QObject::connect(app.recording_overlay(), &RecordingOverlay::processing_timeout, [&] { timed_out = true; });
  test::LogCapture log;
  dictate(app);
  EXPECT_TRUE(chord_sent());
  EXPECT_FALSE(timed_out);
  EXPECT_FALSE(log.contains("Processing timeout occurred"));
  EXPECT_EQ(app.recording_overlay()->status_label->text(), QStringLiteral("Done!"));
  EXPECT_FALSE(has_toast("error", "Processing timed out"));
}

// The stop cue is not waited for: the recording is sent and its text delivered while the cue
// still sounds, the cue then plays to its end, and the next recording's start cue follows it.
TEST_F(ControllerDelivery, TheRequestLeavesWhileTheStopCueSounds) {
  auto cues = std::make_shared<platform::HeldSoundPlayer>("voxlark_stop.wav");
  auto& app = start({{"behavior", {{"play_sound", true}, {"copy_to_clipboard", true}}}}, cues);
  test::LogCapture log;
  dictate(app);
  // The processing has ended, and the stop cue has not: the player still plays it.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(chord_sent());
  EXPECT_EQ(app.recording_overlay()->status_label->text(), QStringLiteral("Done!"));
  ASSERT_TRUE(cues->wait_until_holding(std::chrono::seconds(20)));
  ASSERT_NE(app.cue_player(), nullptr);
  EXPECT_TRUE(app.cue_player()->busy());
  EXPECT_EQ(cues->finished(), (std::vector<std::string>{"voxlark_start1.wav", "voxlark_start2.wav"}));
  EXPECT_FALSE(cues->outlasted());
  // Every record of the pipeline is there, in its order.
  const std::string text = log.text();
  std::size_t at = 0;
  for (const char* line : {"Stopping recording...", "Processing recording...", "Recording stopped",
                           "Sending to API [local]:", "Transcription successful: 12 chars"}) {
    const std::size_t pos = text.find(line, at);
    ASSERT_NE(pos, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = pos;
  }
  cues->let_end();
  app.cue_player()->wait_until_idle();
  EXPECT_EQ(cues->finished(),
            (std::vector<std::string>{"voxlark_start1.wav", "voxlark_start2.wav", "voxlark_stop.wav"}));
  EXPECT_FALSE(cues->outlasted()) << "the cue ended when it was let go, not by the hang guard";
}

// A folder path of exactly `length` characters under `base`, made of long components.
fs::path folder_of_length(const fs::path& base, std::size_t length) {
  fs::path out = base;
  std::size_t need = length - base.string().size();  // at least 2
  while (need > 0) {
    std::size_t take = std::min<std::size_t>(need, 201);  // a separator and up to 200 letters
    if (need - take == 1) --take;                         // never a separator alone at the end
    out /= std::string(take - 1, 'd');
    need -= take;
  }
  fs::create_directories(out);
  return out;
}

// With a desktop notification service the toast's text goes there instead of a window of
// ours; a refusal by the service brings the window back.
TEST_F(ControllerDelivery, ToastsGoToTheDesktopServiceAndBackToTheWindowWhenItRefuses) {
  write_config(config());
  AppOptions options;
  auto service = std::make_shared<platform::FakeDesktopNotifier>(true);
  options.desktop_notifier = service;
  auto& app = make_app(options);
  service->sent.clear();  // what the start said
  const auto [mods, vk] = combo("ctrl+space");
  backend_->hold_elsewhere(mods, vk);
  app._refresh_hotkey();  // fails: an error
  backend_->release_elsewhere(mods, vk);
  app._refresh_hotkey();  // succeeds
  // The lost hotkey's own warning comes first.
  std::vector<std::string> texts;
  for (const auto& n : service->sent) texts.push_back(n.kind.toStdString() + ": " + n.text.toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "warning: " + t("tray.hotkey_inactive",
                                       QStringLiteral("Hotkey may be inactive. Try 'Refresh Hotkey' from tray menu."))
                                         .toStdString(),
                       "error: " + t("tray.hotkey_refresh_failed").toStdString(),
                       "success: " + t("tray.hotkey_refreshed").toStdString()}));
  for (const auto& n : service->sent) {
    EXPECT_EQ(n.title.toStdString(), "Voxlark");
    EXPECT_EQ(n.timeout_ms, 2000);
  }
  EXPECT_TRUE(toasts().empty()) << ::testing::PrintToString(toasts());
  ASSERT_EQ(service->sent.size(), 3u);

  service->sent[1].refused();
  EXPECT_EQ(
      toasts(),
      (std::vector<std::pair<std::string, std::string>>{{"error", t("tray.hotkey_refresh_failed").toStdString()}}));
}

// The tray icon follows the dictation: recording, processing, the error for a while after a
// failed dictation, then idle again; each state has its own drawing.
TEST_F(ControllerDelivery, TrayIconFollowsTheDictationAndShowsAFailureForAWhile) {
  using ui::IconState;
  server_.set_reply("/v1/audio/transcriptions", Reply::text(502, "Bad Gateway"));
  auto& app = start();
  auto image = [](const QIcon& icon) {
    return icon.pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  const IconState states[] = {IconState::Idle, IconState::Recording, IconState::Processing, IconState::Error};
  for (IconState a : states) {
    for (IconState b : states) {
      if (a != b) {
        EXPECT_NE(image(app.tray_state_icon(a)), image(app.tray_state_icon(b)));
      }
    }
  }
  for (IconState state : {IconState::Recording, IconState::Processing, IconState::Error}) {
    EXPECT_EQ(image(app.tray_state_icon(state)), ui::draw_app_icon(32, state));
  }
  auto shows = [&](IconState state) {
    return app.tray_state() == state && app.tray_icon()->icon().cacheKey() == app.tray_state_icon(state).cacheKey();
  };
  EXPECT_TRUE(shows(IconState::Idle));

  // What the tray showed at each change of the dictation's state.
  std::vector<IconState> seen;
  QObject::connect(app.recording_overlay(), &RecordingOverlay::state_changed, &app, [&] {
    seen.push_back(app.tray_icon()->icon().cacheKey() == app.tray_state_icon(app.tray_state()).cacheKey()
                       ? app.tray_state()
                       : IconState::Idle);
  });
  test::LogCapture log;
  dictate(app, [&] { EXPECT_TRUE(shows(IconState::Recording)); });
  ASSERT_TRUE(test::serve_until([&] { return app.recording_overlay()->is_idle(); }, 30000)) << log.text();
  EXPECT_TRUE(log.contains("Transcription failed")) << log.text();
  EXPECT_TRUE(shows(IconState::Error));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], IconState::Recording);
  EXPECT_EQ(seen[1], IconState::Processing);
  EXPECT_EQ(seen.back(), IconState::Error);

  // Back to idle after a while; a recording started then shows as such at once.
  EXPECT_TRUE(test::serve_until([&] { return shows(IconState::Idle); }, 30000));
  app.toggle_recording();
  EXPECT_TRUE(shows(IconState::Recording));
  app.cancel_recording();
  EXPECT_TRUE(shows(IconState::Idle));
}

// Whatever goes wrong while a recording is processed, the dictation ends in a state the
// person can leave: the failure is told at once and the next press starts a recording.
struct StuckCase {
  const char* name;
  enum Fault { LlmSectionNull, UnforeseenError, NoTemporaryFolder } fault;
  const char* overlay;  // what the overlay shows once processing has ended
  const char* icon;     // a toast of this kind ("" for none) ...
  const char* toast;    // ... starting with this text
  bool delivered;
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.name; }

class ProcessingNeverSticks : public ControllerDelivery, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(ProcessingNeverSticks, TheFailureIsToldAndTheNextPressRecords) {
  const StuckCase& c = GetParam();
  Json settings = config(
      {{"api", {{"local_port", server_.port()}}}, {"behavior", {{"play_sound", false}, {"copy_to_clipboard", true}}}});
  // A section kept from the file although it is no object.
  if (c.fault == StuckCase::LlmSectionNull) settings["llm"] = nullptr;
  write_config(settings);
  AppOptions options;
  options.text_delivery = &delivery_;
  auto& app = make_app(options);
  event_loop_clipboard_.broken = c.fault == StuckCase::UnforeseenError;

  std::optional<test::ScopedEnv> runtime, tmpdir;
  const auto take_the_folder_away = [&] {
    if (c.fault != StuckCase::NoTemporaryFolder) return;
    // Neither the usual private folder nor one of our own can be had: something else sits
    // where the folder should be, and the path of a new one would be too long.
    const std::string name = "voxlark-" + std::to_string(::geteuid());
    const fs::path base = folder_of_length(dir_ / "tmp", 4095 - (name.size() + 1) - 3);
    test::spit(base / name, "not a folder");
    runtime.emplace("XDG_RUNTIME_DIR", std::nullopt);
    tmpdir.emplace("TMPDIR", base.string());
    EXPECT_THROW(get_temp_audio_path(), std::runtime_error);
  };
  test::LogCapture log;
  ASSERT_NO_THROW(dictate(app, take_the_folder_away));
  RecordingOverlay* overlay = app.recording_overlay();
  EXPECT_EQ(overlay->status_label->text().toStdString(), c.overlay) << log.text();
  if (*c.icon) {
    const auto all = toasts();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& t) {
      return t.first == c.icon && t.second.rfind(c.toast, 0) == 0;
    })) << ::testing::PrintToString(all);
  }
  EXPECT_EQ(clipboard_.clipboard_text() == std::optional<std::string>("spoken words"), c.delivered);
  if (c.fault == StuckCase::NoTemporaryFolder) {
    EXPECT_EQ(server_.request_count(), 0u);
    EXPECT_TRUE(overlay->is_idle()) << "at once, not at the processing time-out";
    EXPECT_TRUE(log.has(spdlog::level::err, "Failed to save audio file")) << log.text();
  }
  if (c.fault == StuckCase::UnforeseenError) {
    EXPECT_TRUE(log.has(spdlog::level::err, "Processing failed: unknown error")) << log.text();
  }

  // The outcome shown, the overlay returns to idle by itself (long before the 60 s
  // watchdog), and the next press starts a recording.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!overlay->is_idle() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_TRUE(overlay->is_idle()) << overlay->state();
  EXPECT_FALSE(log.contains("Processing timeout occurred"));
  runtime.reset();
  tmpdir.reset();
  app.toggle_recording();
  EXPECT_TRUE(overlay->is_recording());
  app.cancel_recording();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ProcessingNeverSticks,
    ::testing::Values(
        // The prompt choice cannot be remembered in an "llm" that is null: the text still goes out.
        StuckCase{"LlmSectionNull", StuckCase::LlmSectionNull, "Done!", "success", "Copied to clipboard!", true},
        StuckCase{"UnforeseenError", StuckCase::UnforeseenError, "Processing failed", "error", "Error: unknown error",
                  false},
        StuckCase{"NoTemporaryFolder", StuckCase::NoTemporaryFolder, "Ready", "error", "Failed to save audio file",
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed transcription says why, in a line the person can act on: the overlay's error
// display carries it under "Transcription failed" (and the toast too when the line cannot hold
// it whole); a hidden overlay leaves it to the toast. The log keeps the whole error text.
struct ReasonCase {
  const char* name;
  enum Server { Answers, NobodyListens, UntrustedCertificate } server;
  Reply reply;
  double timeout_s;       // the request's time limit (0: the usual one)
  bool hidden;            // the overlay was closed while the recording was processed
  std::string reason;     // shown, in English
  bool whole_on_overlay;  // the overlay's line holds it whole, so no toast repeats it
  std::string logged;     // the log line goes on after "Transcription failed: " with this
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReasonCase> reason_cases() {
  const Reply none;  // no loopback answer is involved
  Reply slow = Reply::json(200, R"({"text": "too late"})");
  slow.delay_ms = 5000;
  Reply cut = Reply::json(200, R"({"text":"this answer is cut off half way through"})");
  cut.mode = Reply::Mode::CutMidBody;
  // A provider's message with line breaks, a terminal escape and more than a line can take.
  const std::string tail(200, 'z');
  const Reply overloaded =
      Reply::json(500, R"({"error": {"message": "model overloaded,\n\tplease \u001b[2Jretry )" + tail + R"("}})");
  const std::string shown_message = ("model overloaded, please [2Jretry " + tail).substr(0, 120) + "\u2026";
  return {
      {"KeyRejected", ReasonCase::Answers, Reply::json(401, R"({"error": {"message": "Incorrect API key provided"}})"),
       0, false, "API key rejected (401): check Settings", true, "API Error (401): Incorrect API key provided"},
      {"KeyRejectedHidden", ReasonCase::Answers, Reply::json(403, R"({"error": {"message": "forbidden"}})"), 0, true,
       "API key rejected (403): check Settings", false, "API Error (403): forbidden"},
      {"Refused", ReasonCase::NobodyListens, none, 0, false, "Cannot reach the server: check its address", true,
       "Connection error: "},
      {"TimedOut", ReasonCase::Answers, slow, 1, false, "The server did not answer in time", true,
       "Request timed out. Please try again."},
      {"ConnectionLost", ReasonCase::Answers, cut, 0, false, "Connection to the server lost: try again", true,
       "Connection error: "},
      {"UntrustedCertificate", ReasonCase::UntrustedCertificate, none, 0, false,
       "Secure connection failed (certificate or TLS)", true, "Connection error: "},
      {"ProviderMessage", ReasonCase::Answers, overloaded, 0, false, "Provider error (500): " + shown_message, false,
       "API Error (500): model overloaded,"},
      {"ProviderMessageHidden", ReasonCase::Answers, Reply::text(502, "Bad Gateway"), 0, true,
       "Provider error (502): Bad Gateway", false, "API Error (502): Bad Gateway"},
  };
}

class FailureReason : public ControllerDelivery, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(FailureReason, IsShownOnTheOverlayOrInTheToast) {
  const ReasonCase& c = GetParam();
  std::optional<LoopbackServer> https;
  Json extra = {{"behavior", {{"copy_to_clipboard", true}}}};
  if (c.server == ReasonCase::Answers) server_.set_reply("/v1/audio/transcriptions", c.reply);
  if (c.server == ReasonCase::NobodyListens) extra["api"] = {{"local_port", test::unused_loopback_port()}};
  if (c.server == ReasonCase::UntrustedCertificate) {
    // The loopback certificate's authority is not among the ones the program trusts.
    https.emplace(LoopbackServer::Scheme::Https);
    extra["api"] = {{"provider", "custom"}, {"custom_endpoint", https->url("/v1/audio/transcriptions")}};
  }
  auto& app = start(extra);
  if (c.timeout_s > 0) app.transcription_service()->set_request_timeout(c.timeout_s);
  RecordingOverlay* overlay = app.recording_overlay();
  test::LogCapture log;
  dictate(app, [&] {
    // Closed while the recording is processed: the event loop runs once after the
    // processing display, before the request goes out.
    if (c.hidden) QTimer::singleShot(0, overlay, [overlay] { overlay->hide(); });
  });

  EXPECT_TRUE(log.contains("Transcription failed: " + c.logged)) << log.text();
  const std::string toast = "Error: " + c.reason;
  if (c.hidden) {
    EXPECT_TRUE(overlay->is_idle());
    EXPECT_TRUE(has_toast("error", toast)) << ::testing::PrintToString(toasts());
  } else {
    EXPECT_EQ(overlay->status_label->text().toStdString(), "Transcription failed");
    EXPECT_EQ(overlay->hint_label->text().toStdString(), c.reason);
    EXPECT_EQ(overlay->hint_label->is_elided(), !c.whole_on_overlay);
    EXPECT_EQ(has_toast("error", toast), !c.whole_on_overlay) << ::testing::PrintToString(toasts());
  }
  EXPECT_FALSE(clipboard_.clipboard_text().has_value());
  EXPECT_EQ(server_.request_count(), c.server == ReasonCase::Answers ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailureReason, ::testing::ValuesIn(reason_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A microphone that cannot be used is told as such, not as silence: the capture fails on its
// thread, the recording ends by itself and the toast says why.
TEST_F(ControllerDelivery, MicrophoneThatCannotBeUsedIsNoSilence) {
  // With a real sound card ALSA would still offer its device.
  const std::string cards = test::slurp("/proc/asound/cards");
  if (!cards.empty() && cards.find("no soundcards") == std::string::npos) {
    GTEST_SKIP() << "this machine has a sound card";
  }
  test::ScopedEnv no_server("PULSE_SERVER", "unix:/nonexistent/voxlark-no-pulse");
  auto& app = start();
  test::LogCapture log;
  app.toggle_recording();
  RecordingOverlay* overlay = app.recording_overlay();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(overlay->is_idle() && !toasts().empty()) && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  ASSERT_TRUE(overlay->is_idle()) << log.text();
  EXPECT_TRUE(log.has(spdlog::level::err, "No audio data was recorded")) << log.text();
  EXPECT_TRUE(log.line_contains("Error in recording thread: ")) << log.text();
  const std::string missing = t("recording.no_microphone").toStdString();
  const std::string unusable = t("recording.microphone_failed", QString(), {{"error", QString()}}).toStdString();
  const auto all = toasts();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& toast) {
    return toast.first == "error" && (toast.second == missing || toast.second.rfind(unusable, 0) == 0);
  })) << ::testing::PrintToString(all);
  EXPECT_FALSE(has_toast("error", t("recording.no_audio").toStdString())) << ::testing::PrintToString(all);
  EXPECT_EQ(server_.request_count(), 0u);
}

// The offline engine's failure already says "Transcription failed": the log says it once, and
// the overlay's line carries only what went wrong.
TEST_F(ControllerDelivery, OfflineEngineFailureIsSaidOnce) {
  // An engine in the data folder that cannot be started, beside a model of the right size.
  const fs::path program = OfflineWhisper::get_bin_dir() / "whisper";
  test::spit(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const WhisperModel& tiny = whisper_model("tiny");
  const fs::path model = OfflineWhisper::get_models_dir() / tiny.file;
  test::spit(model, "");
  fs::resize_file(model, static_cast<std::uintmax_t>(tiny.size_mb) * 1048576u);
  auto& app = start({{"api", {{"provider", "offline"}, {"models", {{"offline", "tiny"}}}}}});
  test::LogCapture log;
  dictate(app);
  EXPECT_TRUE(log.has_line_prefix("voxlark_app - ERROR - Transcription failed: cannot start ")) << log.text();
  EXPECT_FALSE(log.contains("Transcription failed: Transcription failed")) << log.text();
  RecordingOverlay* overlay = app.recording_overlay();
  EXPECT_EQ(overlay->status_label->text().toStdString(), "Transcription failed");
  EXPECT_TRUE(overlay->hint_label->text().startsWith(QStringLiteral("cannot start ")))
      << overlay->hint_label->text().toStdString();
}

// A dictionary file Voxlark cannot read (here one whose entries are under another name) is
// told at the start, and kept aside, owner only, before the next save writes a new one.
TEST_F(ControllerDelivery, UnreadableDictionaryIsToldAtTheStartAndKeptAside) {
  const std::string content = R"({"version": "1.0", "Entries": {"voxlark": {"word": "Voxlark"}}})";
  fs::create_directories(data());
  test::spit(data() / "dictionary.json", content);
  test::LogCapture log;
  auto& app = start();
  // The file is read once the windows are up.
  ASSERT_TRUE(test::serve_until([&] { return app.start_finished(); }, 30000));
  const std::string notice = "The dictionary file " + (data() / "dictionary.json").string() +
                             " could not be read (the file has no \"entries\" object). Voxlark runs with an empty "
                             "dictionary; the file is kept beside it, under a name ending in \".corrupt-\" and the "
                             "time, before the dictionary is next saved.";
  EXPECT_TRUE(log.has(spdlog::level::warn, notice)) << log.text();
  EXPECT_TRUE(has_toast("warning", notice)) << ::testing::PrintToString(toasts());
  EXPECT_EQ(test::slurp(data() / "dictionary.json"), content) << "the start leaves the file alone";

  ASSERT_TRUE(get_dictionary()->add("Fresh"));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(data())) {
    if (e.path().filename().string().rfind("dictionary.json.corrupt-", 0) == 0) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::slurp(kept[0]), content);
  EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A dictation started as soon as the start has logged its success, before the work left for
// after the windows (the audio system's probe, the dictionary's file) has run, records and
// sends the dictionary's prompt: the recorder starts the audio system itself and the request
// reads the dictionary when it needs it.
TEST_F(ControllerDelivery, DictationRightAfterTheStartRecordsWithTheDictionary) {
  fs::create_directories(data());
  test::spit(data() / "dictionary.json",
             R"({"version": "1.0", "entries": {"voxlark": {"word": "Voxlark", "category": "names"}}})");
  test::LogCapture log;
  auto& app = start({{"behavior", {{"copy_to_clipboard", true}}}});
  ASSERT_TRUE(log.contains("initialized successfully"));
  ASSERT_FALSE(app.start_finished());
  EXPECT_FALSE(log.contains("Dictionary loaded")) << "the file waits for the windows";
  dictate(app);
  ASSERT_TRUE(test::serve_until([&] { return server_.request_count() == 1; }, 30000)) << log.text();
  const auto requests = server_.requests();
  std::optional<std::string> prompt;
  for (const auto& [name, value] : requests[0].fields()) {
    if (name == "prompt") prompt = value;
  }
  ASSERT_TRUE(prompt.has_value());
  EXPECT_NE(prompt->find("Names: Voxlark."), std::string::npos) << *prompt;
  const test::RecordedRequest& request = requests[0];
  const test::RecordedPart* file = request.part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_GT(file->size, 16000u) << "about a second of the tone was recorded";
  EXPECT_TRUE(test::serve_until([&] { return clipboard_.clipboard_text() == "spoken words"; }, 30000));
  EXPECT_TRUE(test::serve_until([&] { return app.start_finished(); }, 30000));
}

// The watchdog keeps watching after the result has arrived, until the outcome is shown: a
// delivery that waits longer than it (here the paste's 400 ms against 100 ms) is timed out
// rather than left in processing.
TEST_F(ControllerDelivery, TheWatchdogWatchesUntilTheOutcomeIsShown) {
  auto& app = start({{"behavior", {{"copy_to_clipboard", true}}}});
  app.recording_overlay()->set_processing_timeout_interval(100);
  bool timed_out = false;
  QObject::connect(app.recording_overlay(), &RecordingOverlay::processing_timeout, [&] { timed_out = true; });
  test::LogCapture log;
  dictate(app);
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(log.has(spdlog::level::warn, "Processing timeout occurred - cleaning up state")) << log.text();
}

// --- the pipeline off the GUI thread -----------------------------------------------------------

// Settings whose selected prompt goes to `chat`, which answers with "Formatted words."
Json working_formatting(LoopbackServer& chat) {
  chat.set_reply("/v1/chat/completions",
                 Reply::json(200, R"({"choices": [{"message": {"content": "Formatted words."}}]})"));
  return formatting_through(chat, "sk-test");
}

// While the provider takes its time the GUI thread goes on: timers fire, the overlay stays in
// processing, Escape is armed; Escape then cancels: nothing is delivered, the overlay says
// "Cancelled", the request's connection is given up and its late result is dropped.
TEST_F(ControllerDelivery, SlowProviderLeavesTheGuiRunningAndEscapeCancelsIt) {
  Reply slow = Reply::json(200, R"({"text": "too late"})");
  slow.delay_ms = 8000;
  server_.set_reply("/v1/audio/transcriptions", slow);
  auto& app = start({{"behavior", {{"copy_to_clipboard", true}}}});
  test::LogCapture log;
  dictate_until_sent(app);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  ASSERT_TRUE(test::serve_until([&] { return server_.request_count() == 1 && ticks >= 5; }, 30000));
  EXPECT_TRUE(app.pipeline()->waiting());
  EXPECT_EQ(app.current_state(), QStringLiteral("processing"));
  EXPECT_TRUE(backend_->is_registered(ESCAPE_HOTKEY_ID)) << "Escape is armed while the request runs";

  app._handle_escape_during_recording();
  EXPECT_TRUE(log.contains("ESC pressed during processing - cancelling"));
  EXPECT_FALSE(app.pipeline()->busy());
  EXPECT_TRUE(app.recording_overlay()->is_idle());
  EXPECT_EQ(app.recording_overlay()->status_label->text(), QStringLiteral("Cancelled"));
  EXPECT_FALSE(backend_->is_registered(ESCAPE_HOTKEY_ID));
  EXPECT_FALSE(fs::exists(get_temp_audio_path()));
  // The aborted request comes back long before the provider's answer would, and is dropped.
  ASSERT_TRUE(test::serve_until([&] { return log.contains("The result of a cancelled dictation is dropped"); }, 30000))
      << log.text();
  EXPECT_TRUE(log.contains("Transcription cancelled")) << log.text();
  EXPECT_FALSE(clipboard_.clipboard_text().has_value());
  EXPECT_FALSE(chord_sent());
  EXPECT_FALSE(log.contains("Transcription successful"));
  // The next press records.
  app.toggle_recording();
  EXPECT_TRUE(app.recording_overlay()->is_recording());
  app.cancel_recording();
}

// `voxlark cancel` reaches the same path as Escape: during the formatting request too.
TEST_F(ControllerDelivery, CancelDuringFormattingDeliversNothing) {
  LoopbackServer chat;
  Json settings = working_formatting(chat);
  Reply slow = Reply::json(200, R"({"choices": [{"message": {"content": "too late"}}]})");
  slow.delay_ms = 8000;
  chat.set_reply("/v1/chat/completions", slow);
  settings["behavior"]["copy_to_clipboard"] = true;
  auto& app = start(settings);
  test::LogCapture log;
  dictate_until_sent(app);
  ASSERT_TRUE(test::serve_until([&] { return chat.request_count() == 1; }, 30000)) << log.text();
  EXPECT_TRUE(app.pipeline()->waiting());
  app._handle_escape_during_recording();
  EXPECT_EQ(app.recording_overlay()->status_label->text(), QStringLiteral("Cancelled"));
  ASSERT_TRUE(test::serve_until([&] { return log.contains("The result of a cancelled dictation is dropped"); }, 30000))
      << log.text();
  EXPECT_FALSE(clipboard_.clipboard_text().has_value());
  EXPECT_FALSE(chord_sent());
  EXPECT_FALSE(log.contains("LLM formatting successful"));
}

// The offline engine is a child process: a cancel ends it at once instead of waiting for it.
TEST_F(ControllerDelivery, CancelEndsTheOfflineEngine) {
  const fs::path pid_file = dir_ / "engine.pid";
  const fs::path program = OfflineWhisper::get_bin_dir() / "whisper";
  test::spit(program, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 300\n");
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
  const WhisperModel& tiny = whisper_model("tiny");
  const fs::path model = OfflineWhisper::get_models_dir() / tiny.file;
  test::spit(model, "");
  fs::resize_file(model, static_cast<std::uintmax_t>(tiny.size_mb) * 1048576u);
  auto& app = start({{"api", {{"provider", "offline"}, {"models", {{"offline", "tiny"}}}}}});
  test::LogCapture log;
  dictate_until_sent(app);
  ASSERT_TRUE(test::serve_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }, 30000));
  const pid_t pid = static_cast<pid_t>(std::stol(test::slurp(pid_file)));
  ASSERT_EQ(::kill(pid, 0), 0) << "the engine runs";
  app._handle_escape_during_recording();
  EXPECT_EQ(app.recording_overlay()->status_label->text(), QStringLiteral("Cancelled"));
  ASSERT_TRUE(test::serve_until([&] { return log.contains("The result of a cancelled dictation is dropped"); }, 30000))
      << log.text();
  EXPECT_NE(::kill(pid, 0), 0) << "the engine was ended (and reaped)";
  EXPECT_TRUE(log.contains("Transcription cancelled: the engine was ended")) << log.text();
}

// Settings saved while the request runs replace the services; the running dictation goes on
// with the ones it began with and delivers its text.
TEST_F(ControllerDelivery, SettingsSavedWhileProcessingLeaveTheRunningDictationItsServices) {
  Reply slow = Reply::json(200, R"({"text": "spoken words"})");
  slow.delay_ms = 1500;
  server_.set_reply("/v1/audio/transcriptions", slow);
  LoopbackServer chat;
  Json settings = working_formatting(chat);
  settings["behavior"]["copy_to_clipboard"] = true;
  auto& app = start(settings);
  test::LogCapture log;
  dictate_until_sent(app);
  TranscriptionService* before = app.transcription_service();
  save_settings({{"api", {{"local_port", test::unused_loopback_port()}}}, {"llm", {{"model", "other"}}}});
  EXPECT_NE(app.transcription_service(), before);
  ASSERT_TRUE(test::serve_until([&] { return !app.pipeline()->busy(); }, 60000));
  EXPECT_EQ(clipboard_.clipboard_text(), "Formatted words.") << log.text();
  EXPECT_EQ(server_.request_count(), 1u);
}

// Exit while a request runs: the program ends without waiting for the provider's answer, and
// nothing is delivered afterwards.
TEST_F(ControllerDelivery, QuitWhileProcessingEndsWithoutTheResult) {
  Reply slow = Reply::json(200, R"({"text": "too late"})");
  slow.delay_ms = 8000;
  server_.set_reply("/v1/audio/transcriptions", slow);
  auto& app = start({{"behavior", {{"copy_to_clipboard", true}}}});
  test::LogCapture log;
  dictate_until_sent(app);
  ASSERT_TRUE(test::serve_until([&] { return server_.request_count() == 1; }, 30000));
  // Exit's clean-up (the rest of quit is the event loop's end), then the controller goes as
  // at the end of main.
  app.cleanup();
  app_.reset();
  EXPECT_FALSE(log.contains("Transcription successful")) << log.text();
  EXPECT_FALSE(clipboard_.clipboard_text().has_value());
  EXPECT_FALSE(chord_sent());
}

// Each step's records, in their order, for a formatted dictation.
TEST_F(ControllerDelivery, TheStepsAreLoggedInTheirOrder) {
  LoopbackServer chat;
  Json settings = working_formatting(chat);
  settings["behavior"]["copy_to_clipboard"] = true;
  auto& app = start(settings);
  test::LogCapture log;
  dictate(app);
  const std::string text = log.text();
  std::size_t at = 0;
  for (const char* line :
       {"Processing recording...", "Recording audio level: ", "Sending to API [local]:",
        "Transcription successful: 12 chars", "Applying LLM formatting with prompt: Polite",
        "LLM formatting successful: 16 chars", "Copied to clipboard: 16 chars", "Auto-inserted: 16 chars"}) {
    const std::size_t pos = text.find(line, at);
    ASSERT_NE(pos, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    at = pos;
  }
  EXPECT_EQ(app.recording_overlay()->status_label->text(), QStringLiteral("Done!"));
}

// An error at any step, on the GUI thread or on the worker, ends the dictation: the failure is
// told, the overlay returns to idle and the next press records.
class StepFailure : public ControllerDelivery, public ::testing::WithParamInterface<const char*> {};

TEST_P(StepFailure, EndsInIdleWithTheErrorShown) {
  const std::string step = GetParam();
  LoopbackServer chat;
  Json settings = working_formatting(chat);
  settings["behavior"]["copy_to_clipboard"] = true;
  settings["recording"] = {{"save_recordings", true}, {"save_folder", (dir_ / "copies").string()}};
  fs::create_directories(dir_ / "copies");
  auto& app = start(settings);
  std::vector<std::string> seen;
  app.pipeline()->set_step_hook([&seen, step](std::string_view name) {
    // The worker's steps are recorded after the GUI thread has handed them off; the vector
    // is read only once the dictation has ended.
    seen.emplace_back(name);
    if (name == step) throw std::runtime_error("broken " + step);
  });
  test::LogCapture log;
  dictate(app);
  EXPECT_TRUE(log.has(spdlog::level::err, "Processing failed: broken " + step)) << log.text();
  RecordingOverlay* overlay = app.recording_overlay();
  EXPECT_EQ(overlay->status_label->text().toStdString(), "Processing failed");
  EXPECT_TRUE(has_toast("error", t("recording.error", QString(), {{"error", QString::fromStdString("broken " + step)}})
                                     .toStdString()))
      << ::testing::PrintToString(toasts());
  EXPECT_EQ(seen.back(), step);
  const bool delivered_before = step == "save";
  EXPECT_EQ(clipboard_.clipboard_text().has_value(), delivered_before);
  EXPECT_FALSE(backend_->is_registered(ESCAPE_HOTKEY_ID));
  ASSERT_TRUE(test::serve_until([&] { return overlay->is_idle(); }, 20000)) << overlay->state();
  EXPECT_FALSE(log.contains("Processing timeout occurred"));
  app.pipeline()->set_step_hook({});
  app.toggle_recording();
  EXPECT_TRUE(overlay->is_recording());
  app.cancel_recording();
}

INSTANTIATE_TEST_SUITE_P(Steps, StepFailure,
                         ::testing::Values("checks", "wav", "transcription", "formatting", "delivery", "save"),
                         [](const auto& info) { return std::string(info.param); });

struct OutcomeCase {
  const char* name;
  bool copy;
  bool insert;
  platform::FetchResult fetch;
  int failing_writes;
  const char* overlay;
  const char* icon;
  const char* toast;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class DeliveryOutcome : public ControllerDelivery, public ::testing::WithParamInterface<OutcomeCase> {};

// What the person is told says where the text is.
TEST_P(DeliveryOutcome, SaysWhereTheTextWent) {
  const OutcomeCase& c = GetParam();
  auto& app = start({{"behavior", {{"copy_to_clipboard", c.copy}, {"auto_insert", c.insert}}}});
  clipboard_.fetch = c.fetch;
  clipboard_.fail_writes = c.failing_writes;
  app.recording_overlay()->show_processing();
  app._deliver_text("spoken words");
  EXPECT_EQ(app.recording_overlay()->status_label->text().toStdString(), c.overlay);
  EXPECT_TRUE(has_toast(c.icon, c.toast)) << ::testing::PrintToString(toasts());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DeliveryOutcome,
    ::testing::Values(
        OutcomeCase{"CopiedAndPasted", true, true, platform::FetchResult::Fetched, 0, "Done!", "success",
                    "Copied to clipboard!"},
        OutcomeCase{"PastedOnly", false, true, platform::FetchResult::Fetched, 0, "Done!", "success", "Text inserted!"},
        OutcomeCase{"CopiedOnly", true, false, platform::FetchResult::Fetched, 0, "Done!", "success",
                    "Copied to clipboard!"},
        OutcomeCase{"PasteNotSeen", false, true, platform::FetchResult::NotFetched, 0, "Not pasted yet: on clipboard",
                    "warning",
                    "The text has not reached the window yet. It stays on the clipboard until the window takes it; "
                    "if it does not appear, paste it by hand."},
        OutcomeCase{"PasteNotSeenWithCopy", true, true, platform::FetchResult::NotFetched, 0,
                    "Not pasted yet: on clipboard", "warning",
                    "The text has not reached the window yet. It stays on the clipboard until the window takes it; "
                    "if it does not appear, paste it by hand."},
        OutcomeCase{"ClipboardTakenBeforeTheRead", false, true, platform::FetchResult::Taken, 0,
                    "Clipboard taken: not pasted", "warning",
                    "Another program took the clipboard during the paste, so the window may have got that program's "
                    "content instead of the text. The clipboard keeps that content."},
        OutcomeCase{"Neither", false, false, platform::FetchResult::Fetched, 0, "Not delivered", "warning",
                    "Copying and auto-insert are both off, so the text was not delivered."},
        OutcomeCase{"CopyFailed", true, false, platform::FetchResult::Fetched, 1, "Delivery failed", "error",
                    "The text could not be copied or pasted."},
        OutcomeCase{"CopyAndPasteFailed", false, true, platform::FetchResult::Fetched, 1, "Delivery failed", "error",
                    "The text could not be copied or pasted."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voxlark

int main(int argc, char** argv) {
  // Without a display (test discovery at build time) the tests are only listed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
  }
  voxlark::GuardedApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
