// Crash dumps of Voxlark's memory: it holds provider keys and the person's recordings.
#pragma once

namespace voxlark::platform {

// Turns off core dumps of this process (and the children it starts): a dump would write the
// keys and audio held in memory to disk. Returns false when the system refused.
bool disable_core_dumps();

}  // namespace voxlark::platform
