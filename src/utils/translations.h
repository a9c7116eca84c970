// The two translation tables of the catalogue (internal to i18n.cpp and its tests).
#pragma once

#include "utils/i18n.h"

namespace voxlark::detail {

const TranslationTable& translations_en();
const TranslationTable& translations_ja();

}  // namespace voxlark::detail
