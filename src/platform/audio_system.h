// The process-wide PortAudio instance shared by the recorder and the cue player.
#pragma once

#include <string>

namespace voxlark::platform {

// Brings PortAudio up once per process (later calls return the first result at once) and
// silences the sound library's start-up chatter on stderr. Returns an empty string on
// success, otherwise PortAudio's description of the failure. Thread-safe.
std::string ensure_audio_system();

// Readable text of a PortAudio error code, with the host API's own message when PortAudio
// reports an unanticipated host error.
std::string audio_error_text(int pa_error);

}  // namespace voxlark::platform
