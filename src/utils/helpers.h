// The shared helpers live in the base library (src/base/helpers.h); this path stays for the
// upper layers.
#pragma once

#include "base/helpers.h"
