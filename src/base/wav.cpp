/*
 * Puts a WAV header in front of PCM blocks for one atomic write, and loads a file whole before
 * parsing it.
 */
#include "base/wav.h"

#include "base/files.h"
#include "base/paths.h"

namespace voxlark::wav {

void write_file(const std::filesystem::path& path, std::string_view pcm, int sample_rate, int channels) {
  write_file(path, std::vector<std::string_view>{pcm}, sample_rate, channels);
}

void write_file(const std::filesystem::path& path, const std::vector<std::string_view>& blocks, int sample_rate,
                int channels) {
  // Summed in 64 bits so that make_header can refuse an oversized total before anything is
  // written.
  std::uint64_t data_size = 0;
  for (const std::string_view block : blocks) data_size += block.size();
  const std::string header = make_header(data_size, sample_rate, channels);
  std::vector<std::string_view> pieces;
  pieces.reserve(blocks.size() + 1);
  // Only a view, so `header` must outlive the write below.
  pieces.emplace_back(header);
  for (const std::string_view block : blocks) {
    if (!block.empty()) pieces.push_back(block);
  }
  write_file_atomic(path, pieces, PRIVATE_FILE_PERMS);  // the person's voice
}

WavData read_file(const std::filesystem::path& path) {
  const std::string bytes = voxlark::read_file(path);
  // Only parse's errors gain the path here; a failed read passes through unchanged.
  try {
    return parse(bytes);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path_to_utf8(path) + ": " + e.what());
  }
}

}  // namespace voxlark::wav
