// The bodies of Voxlark's fuzz targets: each feeds one input to a reader of outside data and
// checks what it promises. Shared by the libFuzzer programs (bench/fuzz) and the regression
// test that replays the stored corpus (tests/unit/test_fuzz_regressions.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace voxlark::fuzz {

using Target = void (*)(const std::uint8_t* data, std::size_t size);

// Hotkey texts through parse_hotkey.
void hotkey(const std::uint8_t* data, std::size_t size);
// config.json contents through ConfigManager's load (migration, merge, secrets) and a save.
void config(const std::uint8_t* data, std::size_t size);
// Import files through DictionaryManager::import_from_file and the prompt text.
void dictionary(const std::uint8_t* data, std::size_t size);
// Provider and LLM answers over a loopback server: the first byte picks the service (even:
// transcription, odd: LLM) and the status (200, 400 or 500), the rest is the body.
void answers(const std::uint8_t* data, std::size_t size);
// Engine archives through list_archive.
void archive(const std::uint8_t* data, std::size_t size);

// The target of a name above ("hotkey", "config", ...), or nullptr.
Target find_target(const std::string& name);
// Every target name.
std::vector<std::string> target_names();

}  // namespace voxlark::fuzz
