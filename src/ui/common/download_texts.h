// What the download windows say beside the engine's own lines: a failure's reason the person
// can act on and the transfer's bytes and speed, both in the interface's language.
#pragma once

#include <QString>

#include "core/offline_whisper.h"

namespace voxlark::ui {

// A sentence naming why a download failed and what to do; empty for None and Other (the
// engine's message is then all there is to say).
QString download_failure_reason(DownloadFailure failure);

// "59.6 of 141.1 MB · 5.1 MB/s" (without the total when the server announced no length).
QString transfer_text(const TransferProgress& progress);

}  // namespace voxlark::ui
