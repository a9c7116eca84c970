#include "base/wav.h"

#include "base/helpers.h"

namespace voxlark::wav {

void write_file(const std::filesystem::path& path, std::string_view pcm, int sample_rate, int channels) {
  std::string bytes = make_header(pcm.size(), sample_rate, channels);
  bytes.append(pcm);
  write_file_atomic(path, bytes, PRIVATE_FILE_PERMS);  // the person's voice
}

WavData read_file(const std::filesystem::path& path) {
  const std::string bytes = voxlark::read_file(path);
  try {
    return parse(bytes);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path_to_utf8(path) + ": " + e.what());
  }
}

}  // namespace voxlark::wav
