// The secret paths of a configuration tree: the members that hold provider keys
// ("api.api_key", "api.api_keys.<provider>", "llm.api_key",
// "llm.provider_settings.<provider>.api_key"). Internal to the configuration store.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace voxlark::config_detail {

// Path and value of every secret path that holds a string, in tree order.
using SecretMap = std::vector<std::pair<std::string, std::string>>;
SecretMap collect_secrets(const Json& tree);

// The string member behind a secret path (as collect_secrets names it), or nullptr.
Json* secret_slot(Json& tree, const std::string& path);

}  // namespace voxlark::config_detail
