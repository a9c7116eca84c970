// The offline download dialog and its worker against a loopback server: progress texts from
// the worker thread, the outcome shown, and Cancel closing at once while the worker runs on.
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include "base/json.h"
#include "core/offline_whisper.h"
#include "model_server.h"
#include "panel_test_support.h"
#include "ui/settings/api_settings_tab.h"
#include "ui/settings/offline_download_dialog.h"

namespace voxlark {
namespace {
namespace fs = std::filesystem;

// A test fills options_ from the server first. engine() and put_program() read it when they are
// called, so calling them earlier would give paths from the default options.
class DownloadDialog : public test::PanelTest {
 protected:
  // Builds a new engine on each call, with the same options as the dialog, so tests can ask for
  // its paths and look at the files on disk independently.
  OfflineWhisper engine(const std::string& model) const { return OfflineWhisper(model, "ja", options_); }
  // Puts a file where the program is expected, so the run skips that download. The path is taken
  // from a "base" engine even in tests that fetch another model.
  void put_program() const { test::spit(engine("base").get_binary_path(), "program"); }

  // Starts the dialog's worker and records every progress line the dialog receives.
  void start(OfflineDownloadDialog& dialog) {
    // Listened to before the worker starts: a quick failure may be over before a later connect.
    dialog.on_worker_created = [this, &dialog](DownloadThread* worker) {
      // The dialog is the context object, so the lambda runs on the dialog's thread and not on the
      // worker's. progress_ therefore needs no lock, and the connection ends with the dialog.
      QObject::connect(worker, &DownloadThread::progress, &dialog, [this](const QString& line) { progress_ << line; });
    };
    dialog.start_download();
    ASSERT_TRUE(dialog.download_thread);
  }
  // The close button appears when the run has ended, in success and in failure. isVisibleTo() is
  // used because several tests never show the dialog, and isVisible() would then stay false.
  static bool done(const OfflineDownloadDialog& dialog) { return dialog.close_button->isVisibleTo(&dialog); }

  test::ModelServer server_;
  OfflineWhisperOptions options_;
  QStringList progress_;
};

TEST_F(DownloadDialog, StartsBusyWithThePreparingText) {
  OfflineDownloadDialog dialog;
  EXPECT_EQ(dialog.model_name(), "base");
  EXPECT_EQ(dialog.windowTitle(), t("settings.offline.download_title"));
  EXPECT_EQ(dialog.status_label->text(), t("settings.offline.preparing"));
  EXPECT_EQ(dialog.progress_bar->minimum(), 0);
  // Minimum and maximum both 0 make Qt draw a busy indicator instead of a percentage.
  EXPECT_EQ(dialog.progress_bar->maximum(), 0);
  EXPECT_EQ(dialog.detail_label->text(), "");
  EXPECT_EQ(dialog.detail_label->styleSheet(), "color: gray; font-size: 11px;");
  EXPECT_TRUE(dialog.cancel_button->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.close_button->isVisibleTo(&dialog));
  EXPECT_GE(dialog.minimumWidth(), 400);
  // Constructing the dialog starts no worker; that takes start_download().
  EXPECT_FALSE(dialog.download_thread);
}

TEST_F(DownloadDialog, MissingModelIsDownloadedWithItsProgressLinesAndReady) {
  const std::string model = test::pattern_bytes(300000);
  server_.set_model(model);
  // The file name has to belong to the model the dialog is opened with, here "tiny".
  options_ = server_.options("ggml-tiny.bin");
  put_program();
  OfflineDownloadDialog dialog("tiny", nullptr, options_);
  dialog.show();
  start(dialog);
  ASSERT_TRUE(test::wait_for([&] { return done(dialog); }));

  // Stops the test before the indexed reads below if too few lines arrived.
  ASSERT_GE(progress_.size(), 3);
  EXPECT_EQ(progress_[0], t("settings.offline.downloading_model"));  // the program step is skipped
  EXPECT_EQ(progress_[1], "Downloading tiny model (~75MB)...");
  EXPECT_EQ(progress_.back(), "Downloading model: 100%");
  EXPECT_EQ(dialog.status_label->text(), QStringLiteral("✅ ") + t("settings.offline.download_complete"));
  EXPECT_EQ(dialog.detail_label->text(), t("settings.offline.ready"));
  // The bar leaves its busy state when the run ends, with a real range of 0 to 100.
  EXPECT_EQ(dialog.progress_bar->maximum(), 100);
  EXPECT_EQ(dialog.progress_bar->value(), 100);
  EXPECT_FALSE(dialog.cancel_button->isVisibleTo(&dialog));
  EXPECT_EQ(test::slurp(engine("tiny").get_model_path()), model);
  QTest::mouseClick(dialog.close_button, Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(DownloadDialog, EverythingPresentGoesStraightToReady) {
  options_ = server_.options("ggml-base.bin");
  put_program();
  const fs::path path = engine("base").get_model_path();
  // resize_file needs an existing file, so an empty one is written first and then extended to 142
  // MiB, which is 148897792 bytes. The engine accepts it as present although the content is no
  // real model.
  test::spit(path, "");
  fs::resize_file(path, 142ull * 1048576);
  OfflineDownloadDialog dialog("base", nullptr, options_);
  start(dialog);
  ASSERT_TRUE(test::wait_for([&] { return done(dialog); }));
  EXPECT_TRUE(progress_.isEmpty());
  EXPECT_EQ(dialog.detail_label->text(), t("settings.offline.ready"));
  // Neither the program nor the model may be asked for when both are already there.
  EXPECT_EQ(server_.model_requests() + server_.other_requests(), 0);
}

TEST_F(DownloadDialog, FailingProgramDownloadEndsTheRunWithoutTheModel) {
  // put_program() is left out on purpose here, so the run has to begin with the program download.
  options_ = server_.options("ggml-base.bin");  // the program address answers 404
  OfflineDownloadDialog dialog("base", nullptr, options_);
  start(dialog);
  ASSERT_TRUE(test::wait_for([&] { return done(dialog); }));
  ASSERT_FALSE(progress_.isEmpty());
  EXPECT_EQ(progress_[0], t("settings.offline.downloading_binary"));
  EXPECT_FALSE(progress_.contains(t("settings.offline.downloading_model")));
  // The status line carries the translated outcome and reason, while the detail line below keeps
  // the engine's own message.
  EXPECT_EQ(dialog.status_label->text(),
            QStringLiteral("❌ ") + t("settings.offline.download_failed") + "\n" + t("download.failure.server"));
  EXPECT_TRUE(dialog.detail_label->text().startsWith("Failed to download binary: "))
      << dialog.detail_label->text().toStdString();
  EXPECT_EQ(dialog.progress_bar->maximum(), 100);
  // Empty but no longer busy: after a failure the bar has the range 0 to 100 and stands at 0.
  EXPECT_EQ(dialog.progress_bar->value(), 0);
  EXPECT_EQ(server_.other_requests(), 1);
  // The run ends at the first failed step, because a model without the program would be of no use.
  EXPECT_EQ(server_.model_requests(), 0);
}

TEST_F(DownloadDialog, FailingModelDownloadShowsTheEnginesMessage) {
  server_.set_model(test::pattern_bytes(5000));
  options_ = server_.options("ggml-small.bin");
  // Expects the hash of a different text, so the 5000 bytes arrive in full and still fail the
  // check. This has to follow the assignment from server_.options(), which replaces all the
  // options.
  options_.model_sha256["ggml-small.bin"] = test::ModelServer::sha256_hex("the published file");
  put_program();
  OfflineDownloadDialog dialog("small", nullptr, options_);
  start(dialog);
  ASSERT_TRUE(test::wait_for([&] { return done(dialog); }));
  EXPECT_EQ(dialog.status_label->text(),
            QStringLiteral("❌ ") + t("settings.offline.download_failed") + "\n" + t("download.failure.corrupt"));
  EXPECT_TRUE(dialog.detail_label->text().startsWith("Failed to download model: SHA-256 mismatch"))
      << dialog.detail_label->text().toStdString();
}

TEST_F(DownloadDialog, CancelClosesAtOnceWhileTheWorkerFinishesTheModel) {
  // Large enough for the engine to count it as a complete "tiny" model.
  const std::size_t size = 62914560 + 4096;
  server_.set_model(test::pattern_bytes(size), /*gated=*/true);
  options_ = server_.options("ggml-tiny.bin");
  put_program();

  // Becomes null when the worker is deleted, which lets the test follow it safely after the dialog
  // that created it is gone.
  QPointer<DownloadThread> worker;
  // A value that is neither Accepted nor Rejected, so the later check cannot pass unless exec()
  // has returned.
  int exec_result = -1;
  {
    OfflineDownloadDialog dialog("tiny", nullptr, options_);
    dialog.start_download();
    worker = dialog.download_thread;
    ASSERT_TRUE(worker);
    // Registered before exec(), which blocks until the dialog is closed from inside this callback.
    test::when_modal<OfflineDownloadDialog>([&](OfflineDownloadDialog* d) {
      server_.wait_for_gate();  // the download is half way and held there
      // Under the engine's line: bytes so far of the announced length, and the speed.
      EXPECT_TRUE(test::wait_for([&] { return d->detail_label->text().endsWith(" MB/s"); }));
      // Matches a text such as "30.0 of 60.0 MB · 12.5 MB/s". The first number and the speed vary
      // from run to run, so only the announced total is fixed.
      EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d of 60\\.0 MB · \\d+\\.\\d MB/s$"))
                      .match(d->detail_label->text())
                      .hasMatch())
          << d->detail_label->text().toStdString();
      QTest::mouseClick(d->cancel_button, Qt::LeftButton);
    });
    exec_result = dialog.exec();
    EXPECT_TRUE(worker);
    // Checked while the dialog still exists: Cancel must close it without stopping or waiting for
    // the worker.
    EXPECT_TRUE(worker->isRunning());
  }  // the dialog is gone; the worker is not
  EXPECT_EQ(exec_result, QDialog::Rejected);
  ASSERT_TRUE(worker);
  // The half that has arrived must not count as a model.
  EXPECT_FALSE(engine("tiny").is_model_downloaded());

  server_.release();
  // Waiting for the deletion also keeps the worker from outliving the fixture's server.
  ASSERT_TRUE(test::wait_for([&] { return worker.isNull(); }));  // ran to its end, then deleted itself
  EXPECT_TRUE(engine("tiny").is_model_downloaded());
  EXPECT_EQ(fs::file_size(engine("tiny").get_model_path()), size);

  // The tab's offline check now finds everything present and asks nothing.
  config_->set("api.models", Json::parse(R"({"offline": "tiny"})"), false);
  APISettingsTab tab;
  // The options come before the provider is selected, because selecting "offline" is what triggers
  // the check on these paths.
  tab.set_offline_options(options_);
  tab.load_settings(*config_);
  tab.provider_combo->setCurrentIndex(tab.provider_combo->findData("offline"));
  EXPECT_TRUE(questions().empty());
}

TEST_F(DownloadDialog, ASecondDownloadWaitsForTheOneStillRunningAndFetchesNothingTwice) {
  const std::size_t size = 62914560 + 8192;
  server_.set_model(test::pattern_bytes(size), /*gated=*/true);
  options_ = server_.options("ggml-tiny.bin");
  put_program();

  // The first dialog is cancelled half way; its worker runs on.
  auto first = std::make_unique<OfflineDownloadDialog>("tiny", nullptr, options_);
  first->start_download();
  QPointer<DownloadThread> first_worker = first->download_thread;
  // The first download must be under way before its dialog goes, so that the second one really
  // meets a running download.
  server_.wait_for_gate();
  first->reject();
  first.reset();

  // The user tries again.
  OfflineDownloadDialog second("tiny", nullptr, options_);
  start(second);
  QPointer<DownloadThread> second_worker = second.download_thread;
  // The gate may open only after the second worker is known to be waiting. Opened earlier, the
  // first could finish in time and the second would find the model without having waited.
  ASSERT_TRUE(test::wait_for([&] { return log_.contains("Waiting for a running offline download to end"); }));
  // A waiting run looks like one that has just begun: no step has been announced yet.
  EXPECT_EQ(second.status_label->text(), t("settings.offline.preparing"));

  server_.release();
  ASSERT_TRUE(test::wait_for([&] { return done(second); }));
  EXPECT_EQ(second.status_label->text(), QStringLiteral("✅ ") + t("settings.offline.download_complete"));
  EXPECT_TRUE(progress_.isEmpty());  // the first one had fetched everything
  // One request for two runs: the second looks for the model again after its wait and finds the
  // file of the first.
  EXPECT_EQ(server_.model_requests(), 1);
  EXPECT_EQ(test::slurp(engine("tiny").get_model_path()), test::pattern_bytes(size));
  // Both workers use the loopback server's options, so the test ends only when both are deleted.
  ASSERT_TRUE(test::wait_for([&] { return first_worker.isNull() && second_worker.isNull(); }));
}

}  // namespace
}  // namespace voxlark
