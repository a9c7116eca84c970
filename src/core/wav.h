// The WAV format lives in the base library (src/base/wav.h); this path stays for the upper layers.
#pragma once

#include "base/wav.h"
