// 16-bit PCM WAV files: the 44-byte RIFF/WAVE header Voxlark writes for recordings and cue
// tones, and a reader for the files it (and common tools) produce.
#pragma once

#include "base/files.h"
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace voxlark::wav {

inline constexpr std::size_t HEADER_SIZE = 44;

// Format of a PCM WAV file.
struct WavFormat {
  int sample_rate = 16000;
  int channels = 1;
  int bits_per_sample = 16;
};

// A decoded WAV file: its format and the raw sample bytes of its "data" chunk.
struct WavData {
  WavFormat format;
  std::string pcm;
};

namespace detail {
inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline std::uint32_t get_u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
inline std::uint16_t get_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
}  // namespace detail

// The standard 44-byte PCM header for `data_size` bytes of 16-bit samples.
// Throws std::invalid_argument for a format or size a WAV header cannot describe.
inline std::string make_header(std::uint64_t data_size, int sample_rate, int channels) {
  if (sample_rate <= 0 || channels <= 0 || channels > 0xFFFF) {
    throw std::invalid_argument("invalid WAV format: " + std::to_string(sample_rate) + " Hz, " +
                                std::to_string(channels) + " channels");
  }
  if (data_size > 0xFFFFFFFFull - 36) throw std::invalid_argument("audio data too large for a WAV file");
  const auto block_align = static_cast<std::uint32_t>(channels) * 2u;
  std::string h;
  h.reserve(HEADER_SIZE);
  h += "RIFF";
  detail::put_u32(h, static_cast<std::uint32_t>(36 + data_size));
  h += "WAVE";
  h += "fmt ";
  detail::put_u32(h, 16);
  detail::put_u16(h, 1);  // PCM
  detail::put_u16(h, static_cast<std::uint16_t>(channels));
  detail::put_u32(h, static_cast<std::uint32_t>(sample_rate));
  detail::put_u32(h, static_cast<std::uint32_t>(sample_rate) * block_align);
  detail::put_u16(h, static_cast<std::uint16_t>(block_align));
  detail::put_u16(h, 16);
  h += "data";
  detail::put_u32(h, static_cast<std::uint32_t>(data_size));
  return h;
}

// Parses a RIFF/WAVE file held in memory. Accepts extra chunks (LIST, fact, …) and
// WAVE_FORMAT_EXTENSIBLE with PCM data; only 16-bit integer PCM is accepted.
// Throws std::runtime_error with the reason when the bytes are not such a file.
inline WavData parse(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    throw std::runtime_error("not a RIFF/WAVE file");
  }
  WavData out;
  bool have_fmt = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(pos, 4);
    const std::uint64_t size = detail::get_u32(bytes, pos + 4);
    const std::size_t body = pos + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > bytes.size()) throw std::runtime_error("truncated fmt chunk");
      const auto tag = detail::get_u16(bytes, body);
      out.format.channels = detail::get_u16(bytes, body + 2);
      out.format.sample_rate = static_cast<int>(detail::get_u32(bytes, body + 4));
      out.format.bits_per_sample = detail::get_u16(bytes, body + 14);
      const bool extensible = tag == 0xFFFE && size >= 40 && body + 26 <= bytes.size() &&
                              detail::get_u16(bytes, body + 24) == 1;
      if (tag != 1 && !extensible) throw std::runtime_error("unsupported WAV encoding " + std::to_string(tag));
      if (out.format.bits_per_sample != 16) {
        throw std::runtime_error("unsupported sample size " + std::to_string(out.format.bits_per_sample) + " bits");
      }
      if (out.format.channels <= 0 || out.format.sample_rate <= 0) throw std::runtime_error("invalid WAV format");
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) throw std::runtime_error("data chunk before fmt chunk");
      // A streamed file may carry a placeholder size: take what is there.
      const std::size_t available = bytes.size() - body;
      std::size_t n = size > available ? available : static_cast<std::size_t>(size);
      const auto frame = static_cast<std::size_t>(out.format.channels) * 2;
      n -= n % frame;
      out.pcm.assign(bytes.substr(body, n));
      return out;
    }
    pos = body + static_cast<std::size_t>(size) + (size & 1);
  }
  throw std::runtime_error(have_fmt ? "no data chunk" : "no fmt chunk");
}

// Writes 16-bit PCM `pcm` as a WAV file, replacing `path` atomically.
// Throws std::runtime_error (or std::invalid_argument) with the reason on failure.
void write_file(const std::filesystem::path& path, std::string_view pcm, int sample_rate, int channels);
// The same file for samples held as consecutive blocks (a recording's frames): the header,
// then each block from where it is, with no joined copy of them.
void write_file(const std::filesystem::path& path, const std::vector<std::string_view>& blocks, int sample_rate,
                int channels);

// Reads a 16-bit PCM WAV file. Throws std::runtime_error with the reason on failure.
WavData read_file(const std::filesystem::path& path);

}  // namespace voxlark::wav
