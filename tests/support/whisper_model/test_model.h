// What the generated test model (make_whisper_model) says for any audio.
#pragma once

namespace voxlark::test {

inline constexpr const char* TEST_MODEL_TEXT = "こんにちは Voxlark";

}  // namespace voxlark::test
