// The reason a failed dictation shows: one line per kind of failure, in the interface
// language, the provider's own message cleaned and capped, the underlying words otherwise.
#include "failure_reasons.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside_text.h"
#include "utils/i18n.h"

namespace voxlark {
namespace {

using F = TranscriptionFailure;

// The default error text differs from the lines expected below, so a row fails if the log's
// wording is shown where the reason or a fixed line belongs. Rows about the fallback pass their
// own error.
TranscriptionResult failed(F failure, long status, std::string reason, std::string error = "logged error text") {
  TranscriptionResult r;
  r.failure = failure;
  r.status = status;
  r.reason = std::move(reason);
  r.error = std::move(error);
  return r;
}

struct ReasonRow {
  const char* name;
  const char* language;
  TranscriptionResult result;
  std::string shown;
};

TEST(FailureReasons, EachKindOfTranscriptionFailureSaysWhatToDo) {
  // A provider's message with line breaks, tabs, a terminal escape, a bidirectional override
  // and more than one line can take.
  const std::string tail(200, 'y');
  // Traced through the cleaning: the run \r\n\t becomes one space, the escape byte goes but its
  // visible "[2J" stays, the three bytes of the override vanish, and the two spaces before the
  // tail shrink to one.
  const std::string noisy = "quota\r\n\texceeded \x1b[2J\xE2\x80\xAEnow  " + tail;
  // The cleaned text is 22 characters plus the 200 of the tail, all ASCII, so cutting by bytes
  // equals cutting by characters. The ellipsis comes on top of the cap. The row needs
  // MAX_SHOWN_ERROR_CHARS to stay below 222, since otherwise nothing is cut and no ellipsis is
  // due.
  const std::string capped = ("quota exceeded [2Jnow " + tail).substr(0, MAX_SHOWN_ERROR_CHARS) + "\u2026";
  // Only ProviderError and Other let the given words through; the other kinds answer with a fixed
  // line, whatever their reason says. The status appears for KeyRejected and ProviderError alone.
  // A blank provider message such as " \n " becomes a dash and does not fall back to the error
  // text, while Other with an empty reason does.
  const std::vector<ReasonRow> rows = {
      {"401", "en", failed(F::KeyRejected, 401, "Incorrect API key"), "API key rejected (401): check Settings"},
      {"403 in Japanese", "ja", failed(F::KeyRejected, 403, "Forbidden"), "APIキーが拒否されました（403）: 設定を確認"},
      {"refused", "en", failed(F::Unreachable, 0, "Failed to connect to 127.0.0.1 port 9"),
       "Cannot reach the server: check its address"},
      {"refused in Japanese", "ja", failed(F::Unreachable, 0, "x"), "サーバーに接続できません: アドレスを確認"},
      {"TLS", "en", failed(F::SecureConnection, 0, "SSL certificate problem"),
       "Secure connection failed (certificate or TLS)"},
      {"dropped", "en", failed(F::ConnectionLost, 0, "Recv failure"), "Connection to the server lost: try again"},
      {"timed out", "en", failed(F::TimedOut, 0, "Operation timed out"), "The server did not answer in time"},
      {"timed out in Japanese", "ja", failed(F::TimedOut, 0, ""), "サーバーが時間内に応答しませんでした"},
      {"provider's message", "en", failed(F::ProviderError, 500, "model overloaded"),
       "Provider error (500): model overloaded"},
      {"provider's long noisy message", "en", failed(F::ProviderError, 429, noisy), "Provider error (429): " + capped},
      {"provider without a message", "en", failed(F::ProviderError, 503, " \n "), "Provider error (503): \u2014"},
      {"provider's message in Japanese", "ja", failed(F::ProviderError, 500, "model overloaded"),
       "プロバイダーのエラー（500）: model overloaded"},
      {"no transcription in the answer", "en", failed(F::UnreadableAnswer, 200, "response is not a JSON object"),
       "The provider's answer held no transcription"},
      // Anything else says its own words once, without the context the log's text adds.
      {"offline engine", "en",
       failed(F::Other, 0, "cannot start /x/whisper: No such file", "Transcription failed: cannot start /x/whisper"),
       "cannot start /x/whisper: No such file"},
      {"settings", "ja", failed(F::Other, 0, "Azure resource name is required"), "Azure resource name is required"},
      {"no reason given", "en", failed(F::Other, 0, "", "Audio file not found:\n/tmp/x.wav"),
       "Audio file not found: /tmp/x.wav"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The language is shared state that the reason is looked up in, so it has to be set before the
    // call in each row.
    init_i18n(row.language);
    EXPECT_EQ(transcription_failure_reason(row.result).toStdString(), row.shown);
  }
  // Puts English back for tests that run later in the same process. The loop uses only EXPECT
  // checks, so a failed row does not skip this.
  init_i18n("en");
}

TEST(FailureReasons, AMicrophoneThatCannotBeUsedIsNoSilence) {
  init_i18n("en");
  // Read while the language is English, so that the inequality checks below compare two texts of
  // the same language.
  const std::string no_audio = t("recording.no_audio").toStdString();
  // The device library's own words are dropped for this kind: a missing microphone gets a fixed
  // line of advice.
  const QString missing =
      capture_failure_reason({CaptureFailure::Kind::NoMicrophone, "Illegal combination of I/O devices"});
  EXPECT_EQ(missing.toStdString(), "No microphone found: connect one or check the sound settings");
  // This kind keeps the detail after the colon, and its line break turns into a space so the
  // reason stays on one line.
  const QString broken = capture_failure_reason(
      {CaptureFailure::Kind::DeviceError, "audio stream stopped unexpectedly\n(input device lost)"});
  EXPECT_EQ(broken.toStdString(),
            "The microphone could not be used: audio stream stopped unexpectedly (input device lost)");
  EXPECT_NE(missing.toStdString(), no_audio);
  EXPECT_NE(broken.toStdString(), no_audio);

  init_i18n("ja");
  EXPECT_EQ(capture_failure_reason({CaptureFailure::Kind::NoMicrophone, ""}).toStdString(),
            "マイクが見つかりません: 接続するか、サウンド設定を確認してください");
  EXPECT_EQ(capture_failure_reason({CaptureFailure::Kind::DeviceError, "Device unavailable"}).toStdString(),
            "マイクを使用できませんでした: Device unavailable");
  init_i18n("en");
}

}  // namespace
}  // namespace voxlark
