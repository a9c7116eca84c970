/*
 * Builds readable messages from PortAudio error codes.
 */
#include "platform/audio_system.h"

#include <portaudio.h>

namespace voxlark::platform {

std::string audio_error_text(int pa_error) {
  std::string text = Pa_GetErrorText(static_cast<PaError>(pa_error));
  // The host error details belong to this code only; with another code they could describe an
  // earlier failure.
  if (pa_error == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo(); info && info->errorText && *info->errorText) {
      text += std::string(" (") + info->errorText + ")";
    }
  }
  return text;
}

}  // namespace voxlark::platform
