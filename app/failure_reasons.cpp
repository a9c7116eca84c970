/*
 * Maps a failure kind to a translated line, filling in the status or error text where the
 * translation takes them; wording from the provider, engine or audio layer goes through one_line
 * first.
 */
#include "failure_reasons.h"

#include <string>

#include "core/outside_text.h"
#include "utils/i18n.h"

namespace voxlark {

namespace {

QString one_line(const std::string& text) { return QString::fromStdString(one_line_error_text(text)); }

}  // namespace

QString transcription_failure_reason(const TranscriptionResult& result) {
  const QString status = QString::number(result.status);
  switch (result.failure) {
    case TranscriptionFailure::KeyRejected:
      return t("recording.key_rejected", QString(), {{"status", status}});
    case TranscriptionFailure::Unreachable:
      return t("recording.unreachable");
    case TranscriptionFailure::SecureConnection:
      return t("recording.secure_connection_failed");
    case TranscriptionFailure::ConnectionLost:
      return t("recording.connection_lost");
    case TranscriptionFailure::TimedOut:
      return t("recording.request_timed_out");
    // An empty provider message becomes a dash, so the sentence has no gap: status 500 with an
    // empty reason passes "500" and "—".
    case TranscriptionFailure::ProviderError: {
      const QString message = one_line(result.reason);
      return t("recording.provider_error", QString(),
               {{"status", status}, {"message", message.isEmpty() ? QStringLiteral("\u2014") : message}});
    }
    case TranscriptionFailure::UnreadableAnswer:
      return t("recording.unreadable_answer");
    // These kinds have no translation and leave the switch for the fallback, which takes reason
    // and turns to error only when reason is empty.
    case TranscriptionFailure::None:
    case TranscriptionFailure::Cancelled:
    case TranscriptionFailure::Other:
      break;
  }
  // Settings, the recording file, the offline engine: its own words say it best.
  return one_line(result.reason.empty() ? result.error : result.reason);
}

QString capture_failure_reason(const CaptureFailure& failure) {
  // The detail is dropped here; other kinds show it.
  if (failure.kind == CaptureFailure::Kind::NoMicrophone) return t("recording.no_microphone");
  return t("recording.microphone_failed", QString(), {{"error", one_line(failure.detail)}});
}

}  // namespace voxlark
