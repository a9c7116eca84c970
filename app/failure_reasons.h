// What a failed dictation tells the person: one short line that says what went wrong and, where
// it can, what to do, in the interface language. The log keeps the full error texts.
#pragma once

#include <QString>

#include "core/audio_recorder.h"
#include "core/transcription.h"

namespace voxlark {

// The reason for a failed transcription: the kind of failure in the interface language; the
// provider's own message (one line, at most MAX_SHOWN_ERROR_CHARS) for its other errors; the
// underlying description for failures of any other kind.
QString transcription_failure_reason(const TranscriptionResult& result);

// The reason a recording took in no audio because the microphone could not be used.
QString capture_failure_reason(const CaptureFailure& failure);

}  // namespace voxlark
