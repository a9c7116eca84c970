// What start-up tells the person when a start cannot work fully: a hotkey that is not
// active, a provider key that cannot be read. Voxlark starts anyway; these texts say why
// something does not work yet and what to do.
#pragma once

#include <string>

namespace voxlark {

class ConfigManager;
class DictionaryManager;

// Empty unless the credential store cannot be reached. Says that stored keys come back once
// it can, and, when the chosen provider has no key at all, how to run without the store
// (the provider's environment variable, or a key typed into Settings for this run).
std::string credential_store_notice(const ConfigManager& config);

// Empty unless the dictionary file could not be read. Says that Voxlark runs with an empty
// dictionary and that the file is kept aside, not overwritten.
std::string unreadable_dictionary_notice(const DictionaryManager& dictionary);

// The notice for a hotkey that cannot be used at start-up.
std::string inactive_hotkey_notice(const std::string& hotkey, const std::string& reason);

}  // namespace voxlark
