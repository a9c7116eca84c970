// The start-up download of the offline engine: the progress window, its percentages and the
// error box, against a loopback server that serves a Linux engine archive holding the fake
// whisper program and a small model file.
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "base/json.h"
#include "startup_download.h"
#include "support/fake_whisper/archive_builder.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/test_paths.h"
#include "ui/common/modal_prompts.h"
#include "utils/config_manager.h"
#include "utils/i18n.h"
#include "wizard_test_support.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;
using ui::ModalPrompts;

// Returns the digest as 64 lower-case hex digits. serve() uses it for matching checksums; the
// failure tests hash another text to get a well-formed digest that cannot match the archive.
std::string sha256_hex(const std::string& data) {
  return QCryptographicHash::hash(QByteArray(data.data(), static_cast<qsizetype>(data.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// What the progress window looked like while it was up, seen from outside.
struct DialogWatch : QObject {
  // The starting values all differ from what the first test expects (-1 for the numbers, true for
  // the flags, a non-modal window), so a field that was never filled in cannot pass by accident.
  struct Settings {
    QString title, label;
    int minimum = -1, maximum = -1, minimum_duration = -1, minimum_width = -1;
    bool auto_close = true, auto_reset = true, has_cancel_button = true;
    Qt::WindowModality modality = Qt::NonModal;
  };
  // One entry per progress window, taken at its first Show event, so the size tells how many
  // windows a run opened.
  std::vector<Settings> shown;
  std::vector<std::pair<int, QString>> values;  // each bar value with the label at that moment

  // Installed on qApp, the filter sees the events of every object in the GUI thread, so the tests
  // reach the window without a pointer to it. It returns false so that each event still gets to
  // its receiver.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = qobject_cast<QProgressDialog*>(watched);
    // The same dialog can be shown more than once. The dynamic property marks it as seen; without
    // it a second Show would add another entry and another connection, and each bar value would be
    // recorded twice.
    if (dialog && event->type() == QEvent::Show && !dialog->property("watched").toBool()) {
      dialog->setProperty("watched", true);
      Settings s;
      s.title = dialog->windowTitle();
      s.label = dialog->labelText();
      s.minimum = dialog->minimum();
      s.maximum = dialog->maximum();
      s.minimum_duration = dialog->minimumDuration();
      s.minimum_width = dialog->minimumWidth();
      s.auto_close = dialog->autoClose();
      s.auto_reset = dialog->autoReset();
      // QProgressDialog keeps its cancel button as a QPushButton child, so finding no such child
      // means that the window cannot be cancelled with a button.
      s.has_cancel_button = dialog->findChild<QPushButton*>() != nullptr;
      s.modality = dialog->windowModality();
      shown.push_back(s);
      auto* bar = dialog->findChild<QProgressBar*>();
      if (bar) {
        // Only changes after the first Show are recorded. The label is read while the bar is
        // moving, so the pairs match only if the download code sets the label before the value;
        // the check for 42 below relies on that order.
        connect(bar, &QProgressBar::valueChanged, this,
                [this, dialog](int value) { values.emplace_back(value, dialog->labelText()); });
      }
    }
    return false;
  }
};

class StartupDownloadTest : public test::DataFolderTest {
 protected:
  // The base class goes first: it creates the configuration that get_config() hands out here. The
  // model "base" leads to the file name ggml-base.bin, which serve() offers and the tests look
  // for.
  void SetUp() override {
    DataFolderTest::SetUp();
    get_config()->set("api.provider", "offline");
    get_config()->set("api.model", "base");
    qApp->installEventFilter(&watch_);
  }
  // The filter comes off while watch_ still exists; the fixture's members are destroyed only after
  // TearDown.
  void TearDown() override {
    qApp->removeEventFilter(&watch_);
    DataFolderTest::TearDown();
  }

  // Serves the engine archive (with the fake whisper program) and a model of `model_bytes`.
  OfflineWhisperOptions serve(std::size_t model_bytes) {
    const std::string program = test::slurp(test::test_bin_dir() / "fake_whisper");
    EXPECT_FALSE(program.empty()) << "fake_whisper is not built";
    const fs::path file = dir_ / "engine.tar.gz";
    // The program is packed as whisper-bin/whisper-cli, but the tests expect it as "whisper" in
    // bin_dir(), so a successful run also shows that it was found inside its folder and renamed.
    test::build_archive(file, test::ArchiveFormat::TarGz,
                        {{"whisper-bin/", "", "", true}, {"whisper-bin/whisper-cli", program}});
    // The reply body and the checksum both come from this one read, so they agree whatever bytes
    // the archive builder wrote.
    const std::string archive = test::slurp(file);
    test::Reply archive_reply;
    archive_reply.body = archive;
    archive_reply.content_type = "application/gzip";
    server_.set_reply("/archive", archive_reply);

    model_ = std::string(model_bytes, '\0');
    // Byte i is i * 37 modulo 256: 0, 37, 74 and so on, and at i = 7 it is 259 - 256 = 3. As 37 is
    // odd, 256 bytes in a row hold each byte value once, zero and line ends included, so a
    // transfer that altered special bytes would show.
    for (std::size_t i = 0; i < model_.size(); ++i) model_[i] = static_cast<char>((i * 37) & 0xff);
    test::Reply model_reply;
    model_reply.body = model_;
    model_reply.content_type = "application/octet-stream";
    server_.set_reply("/models/ggml-base.bin", model_reply);

    OfflineWhisperOptions options;
    options.os_family = platform::OsFamily::Linux;
    options.search_path = false;
    options.binary_url = server_.url("/archive");
    options.binary_sha256 = sha256_hex(archive);
    // The file name is added to this address: "/models" and "ggml-base.bin" give the path that has
    // its reply set above.
    options.model_base_url = server_.url("/models");
    // The key is the file name, not the model name "base".
    options.model_sha256["ggml-base.bin"] = sha256_hex(model_);
    return options;
  }

  // Lists the paths in the order the server recorded them, over the whole life of the fixture. A
  // test that runs several downloads has to cut off the earlier ones itself.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.path);
    return out;
  }

  fs::path bin_dir() const { return data_dir() / "bin"; }
  fs::path models_dir() const { return data_dir() / "models"; }

  test::LoopbackServer server_;
  DialogWatch watch_;
  // The model bytes last served, kept for comparison with the file on disk.
  std::string model_;
};

TEST_F(StartupDownloadTest, DownloadsProgramAndModelWithTheBarFollowingThePercentages) {
  // The size is 614417 bytes, so one percent is about 6144 bytes, and the extra 17 keep it off a
  // round block size. The test needs the bar to stop at 42 on its way, which a tiny model might
  // skip.
  const auto options = serve(600 * 1024 + 17);
  test::LogCapture log{test::LogCapture::AppLevel::debug};
  ASSERT_TRUE(_download_whisper_at_startup(qApp, options));

  EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/archive", "/models/ggml-base.bin"}));
  EXPECT_TRUE(fs::exists(bin_dir() / "whisper"));
  EXPECT_EQ(test::slurp(models_dir() / "ggml-base.bin"), model_);

  // Program and model share one window. This is an ASSERT because the next line reads the first
  // entry.
  ASSERT_EQ(watch_.shown.size(), 1u);
  const auto& s = watch_.shown[0];
  EXPECT_EQ(s.title, "Offline Mode");
  EXPECT_EQ(s.label, "Downloading...");
  EXPECT_EQ(s.minimum, 0);
  EXPECT_EQ(s.maximum, 100);
  EXPECT_EQ(s.minimum_duration, 0);
  EXPECT_EQ(s.minimum_width, 400);
  EXPECT_FALSE(s.auto_close);
  EXPECT_FALSE(s.auto_reset);
  EXPECT_FALSE(s.has_cancel_button);
  EXPECT_EQ(s.modality, Qt::ApplicationModal);

  // The bar moved with "Downloading model: N%" and ended at 100.
  bool saw_42 = false;
  // Starting at -1 lets the first value be 0. From then on the bar may not go back, not even
  // between the program and the model.
  int previous = -1;
  for (const auto& [value, label] : watch_.values) {
    EXPECT_GE(value, previous);
    previous = value;
    if (value == 42) {
      saw_42 = true;
      EXPECT_TRUE(label.startsWith("Downloading model: 42%")) << label.toStdString();
    }
  }
  EXPECT_TRUE(saw_42);
  // Under the engine's line: the bytes so far of the announced length, and the speed.
  ASSERT_FALSE(watch_.values.empty());
  // For this model the last label could be "Downloading model: 100%", then "0.6 of 0.6 MB · 3.1
  // MB/s" on the second line. The speed varies from run to run, so only its form is checked.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Downloading model: \\d+%\n\\d+\\.\\d of \\d+\\.\\d MB · \\d+\\.\\d MB/s$"))
                  .match(watch_.values.back().second)
                  .hasMatch())
      << watch_.values.back().second.toStdString();
  ASSERT_FALSE(watch_.values.empty());
  EXPECT_EQ(watch_.values.back().first, 100);

  EXPECT_TRUE(log.has(spdlog::level::info, "Starting whisper.cpp download for model: base"));
  EXPECT_TRUE(log.has(spdlog::level::info, "Whisper.cpp download complete"));
  EXPECT_TRUE(ModalPrompts::shown().isEmpty());
  // A closed dialog can still be among the top-level widgets until it is deleted, so the check is
  // for visibility and not for existence.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible()) << "the progress window stays open";
  }
}

TEST_F(StartupDownloadTest, BinaryFailureShowsTheErrorAndNeverTriesTheModel) {
  auto options = serve(1000);
  // The archive arrives whole and with status 200; only the checksum comparison can fail.
  options.binary_sha256 = sha256_hex("another archive");
  test::LogCapture log{test::LogCapture::AppLevel::debug};
  EXPECT_FALSE(_download_whisper_at_startup(qApp, options));

  EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/archive"}));
  EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.bin"));
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  const auto& box = ModalPrompts::shown()[0];
  EXPECT_EQ(box.kind, ModalPrompts::Kind::Critical);
  EXPECT_EQ(box.title, "Offline Mode");
  // The box names the cause in the interface's language, then the piece and the engine's
  // reason once; the log keeps the whole chain.
  EXPECT_TRUE(box.text.startsWith(t("download.failure.corrupt") +
                                  "\n\nFailed to download: whisper.cpp: SHA-256 mismatch for the downloaded archive"))
      << box.text.toStdString();
  EXPECT_EQ(box.text.count("Failed to download"), 1) << box.text.toStdString();
  EXPECT_FALSE(box.text.contains("Binary download failed")) << box.text.toStdString();
  EXPECT_TRUE(log.contains("Download failed: Binary download failed: Failed to download binary: "));
  for (QWidget* w : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible()) << "the progress window stays open";
  }
}

TEST_F(StartupDownloadTest, TextsComeInTheLanguageTheLookupHasAtThatMoment) {
  // After a wizard on a Japanese system the lookup speaks Japanese.
  init_i18n("ja");
  // The language outlives this test object, so DataFolderTest::TearDown() sets it back to English
  // for the tests that follow.
  auto options = serve(1000);
  options.binary_sha256 = sha256_hex("another archive");
  EXPECT_FALSE(_download_whisper_at_startup(qApp, options));
  ASSERT_EQ(watch_.shown.size(), 1u);
  EXPECT_EQ(watch_.shown[0].title, "オフラインモード");
  EXPECT_EQ(watch_.shown[0].label, "ダウンロード中...");
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  EXPECT_EQ(ModalPrompts::shown()[0].title, "オフラインモード");
  // Only the cause and the "failed to download" part are translated; the engine's own reason after
  // "whisper.cpp:" stays English.
  EXPECT_TRUE(ModalPrompts::shown()[0].text.startsWith(
                  QStringLiteral("ダウンロードしたファイルが正しくなかったため、削除しました。\n\n"
                                 "ダウンロードに失敗しました: whisper.cpp: SHA-256 mismatch")))
      << ModalPrompts::shown()[0].text.toStdString();
}

TEST_F(StartupDownloadTest, ModelFailureAfterTheProgramIsReported) {
  auto options = serve(1000);
  // Only the model's address changes, so the archive still installs. The program has to stay on
  // disk after the model fails, and the box names the model file instead of whisper.cpp.
  options.model_base_url = server_.url("/nothing-here");
  server_.set_reply("", test::Reply::text(404, "Not Found"));
  EXPECT_FALSE(_download_whisper_at_startup(qApp, options));
  EXPECT_TRUE(fs::exists(bin_dir() / "whisper"));
  ASSERT_EQ(ModalPrompts::shown().size(), 1);
  const QString text = ModalPrompts::shown()[0].text;
  EXPECT_TRUE(text.startsWith(t("download.failure.server") +
                              "\n\nFailed to download: ggml-base.bin: HTTP error 404 for url: "))
      << text.toStdString();
  EXPECT_FALSE(text.contains("Model download failed")) << text.toStdString();
  EXPECT_FALSE(text.contains("Failed to download model")) << text.toStdString();
}

// The failure box offers a new try, a start without the engine (its default, so a person who
// presses Enter is not held up) and another provider.
TEST_F(StartupDownloadTest, AFailedDownloadCanBeTriedAgainOrLeftForAnotherProvider) {
  struct Case {
    const char* name;
    std::vector<QMessageBox::StandardButton> answers;  // none: the box's default
    StartupDownload expected;
    // One box in each case, also for the new try: the first attempt fails and shows it, the second
    // succeeds without one.
    std::size_t boxes;
  };
  const Case cases[] = {
      {"try again, and it works", {QMessageBox::Retry}, StartupDownload::Ready, 1},
      {"start without the engine", {}, StartupDownload::WithoutEngine, 1},
      {"another provider", {QMessageBox::Open}, StartupDownload::OtherProvider, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The first case leaves both pieces installed. Without this clean-up the next case would find
    // them in place, request nothing and never reach the failure box. The error code keeps a
    // missing folder from throwing.
    fs::remove_all(bin_dir(), ec);
    fs::remove_all(models_dir(), ec);
    ModalPrompts::clear();
    auto options = serve(1000);
    // The server keeps its requests between the cases, so this count marks where the current one
    // begins: 0, then 3 after the new try, then 4.
    const std::size_t earlier = requested_paths().size();
    // A queued reply is used once and before the fixed ones. It therefore meets the first request
    // for /archive, and a second request gets the real archive.
    server_.queue_reply(test::Reply::text(503, "Service Unavailable"));  // the first try fails
    // The answers must be set before the call, because the box opens and is answered inside it.
    // With none set, the box takes its default.
    for (const auto answer : c.answers) ModalPrompts::set_next_answer(answer);
    EXPECT_EQ(download_whisper_at_startup(qApp, options), c.expected);
    ASSERT_EQ(static_cast<std::size_t>(ModalPrompts::shown().size()), c.boxes);
    const auto& box = ModalPrompts::shown()[0];
    EXPECT_EQ(box.kind, ModalPrompts::Kind::Critical);
    EXPECT_TRUE(box.text.startsWith(t("download.failure.server") + "\n\nFailed to download: whisper.cpp: HTTP error 503"))
        << box.text.toStdString();
    EXPECT_EQ(fs::exists(models_dir() / "ggml-base.bin"), c.expected == StartupDownload::Ready);
    const auto all = requested_paths();
    const std::vector<std::string> paths(all.begin() + static_cast<std::ptrdiff_t>(earlier), all.end());
    if (c.expected == StartupDownload::Ready) {
      // The first /archive gets the 503, the second is the new try, and the model follows only
      // once the program is there.
      EXPECT_EQ(paths, (std::vector<std::string>{"/archive", "/archive", "/models/ggml-base.bin"}));
    } else {
      EXPECT_EQ(paths, (std::vector<std::string>{"/archive"}));
    }
  }
}

TEST_F(StartupDownloadTest, OnlyTheMissingPieceIsFetchedForTheStoredOfflineModel) {
  // The model chosen for "offline" in the settings wins over the older single model.
  get_config()->set_model("tiny", "offline");
  EXPECT_EQ(startup_offline_model_name(), "tiny");
  // With the stored offline model, the single model and the whole table emptied, a usable name
  // must still come back.
  get_config()->set_model("", "offline");
  get_config()->set("api.model", "");
  get_config()->set("api.models", Json::object());
  EXPECT_FALSE(startup_offline_model_name().empty());

  // Back to "base", since serve() has a reply and a checksum for ggml-base.bin only.
  get_config()->set("api.model", "base");
  auto options = serve(4096);
  test::spit(bin_dir() / "whisper", test::slurp(test::test_bin_dir() / "fake_whisper"));
  // The program was written as plain data, so it needs the execute permission before it can run.
  fs::permissions(bin_dir() / "whisper", fs::perms::owner_all);
  // Checks the starting point with the same options: if the program did not count as installed,
  // the request list below would fail for another reason.
  ASSERT_TRUE(OfflineWhisper("base", "ja", options).is_binary_downloaded());
  EXPECT_TRUE(_download_whisper_at_startup(qApp, options));
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/models/ggml-base.bin"}));
}

TEST(StartupDownloadProgressTest, LabelAlwaysAndBarOnlyForAWholeNumberBeforePercent) {
  struct Case {
    const char* message;
    int bar_after;  // the bar starts at 7
  };
  // The first percent sign decides, so "30% of 200%" gives 30. Blanks around the number are
  // accepted, but "4.5%" must not be read as 4 or 5, and a lone "%" leaves the bar alone.
  const std::vector<Case> cases = {
      {"Downloading model: 42%", 42},
      {"Downloading whisper.cpp binary...", 7},
      {"Downloading model: abc%", 7},
      {"Downloading model: 4.5%", 7},
      {"%", 7},
      {"Downloading model: 42 %", 42},
      {"  99%", 99},
      {"Downloading model: 30% of 200%", 30},
  };
  for (const Case& c : cases) {
    QProgressDialog dialog(QStringLiteral("start"), QString(), 0, 100);
    // A QProgressDialog with auto-reset on resets itself on reaching its maximum. Both settings
    // are turned off as in the real window.
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    // No message in the table leads to 7, so a bar still at 7 was really left untouched.
    dialog.setValue(7);
    StartupDownloadProgress progress(qApp, &dialog);
    progress.on_progress(QString::fromUtf8(c.message));
    EXPECT_EQ(dialog.labelText(), QString::fromUtf8(c.message));
    EXPECT_EQ(dialog.value(), c.bar_after) << c.message;
  }
  // The transfer's figures go on a second line; a percentage keeps them, a new step drops them.
  QProgressDialog dialog(QStringLiteral("start"), QString(), 0, 100);
  StartupDownloadProgress progress(qApp, &dialog);
  progress.on_progress(QStringLiteral("Downloading model: 1%"));
  progress.on_transfer(QStringLiteral("1.4 of 141.1 MB · 2.0 MB/s"));
  EXPECT_EQ(dialog.labelText(), QStringLiteral("Downloading model: 1%\n1.4 of 141.1 MB · 2.0 MB/s"));
  progress.on_progress(QStringLiteral("Downloading model: 2%"));
  EXPECT_EQ(dialog.labelText(), QStringLiteral("Downloading model: 2%\n1.4 of 141.1 MB · 2.0 MB/s"));
  progress.on_progress(QStringLiteral("Extracting whisper.cpp..."));
  EXPECT_EQ(dialog.labelText(), QStringLiteral("Extracting whisper.cpp..."));
  EXPECT_EQ(StartupDownloadProgress::parse_percentage("Downloading model: 42%"), 42);
  // An empty result instead of 0 keeps a message without a percentage apart from a real "0%".
  EXPECT_EQ(StartupDownloadProgress::parse_percentage("no percent sign"), std::nullopt);
}

}  // namespace
}  // namespace voxlark
