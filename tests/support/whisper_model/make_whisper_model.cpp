// Writes a whisper model file in the ggml format that whisper.cpp's loader reads, with
// dimensions small enough to run in about a second and seeded random weights, so the tests
// can run the real whisper-cli without a downloadable model. What it says is noise, but it
// is a complete model of the real format.
//
// Layout (all numbers little-endian): the magic "ggml" (0x67676d6c); eleven int32 header
// fields; the mel filter bank (int32 n_mel, int32 n_fft, n_mel * n_fft float32); the
// vocabulary (int32 count, then per token a uint32 length and its bytes); then each tensor
// as int32 n_dims, int32 name length, int32 type (0 f32, 1 f16), n_dims int32 extents
// (innermost first), the name and the data.
//
// Usage: make_whisper_model OUTPUT [STATES] [SEED]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "test_model.h"

namespace {

// The multilingual vocabulary size makes the loader treat the model as multilingual (with its
// language tokens); the size, audio context and mel count are those of every whisper model.
constexpr std::int32_t N_VOCAB = 51865;
constexpr std::int32_t N_AUDIO_CTX = 1500;
constexpr std::int32_t N_MELS = 80;
constexpr std::int32_t N_FFT = 201;
constexpr std::int32_t N_TEXT_CTX = 32;  // a short text context keeps decoding fast
constexpr std::int32_t N_LAYERS = 1;
constexpr std::int32_t N_HEADS = 1;
constexpr std::int32_t FTYPE_F16 = 1;
// Tokens written; the loader adds the special and timestamp tokens up to N_VOCAB itself.
constexpr std::int32_t N_WRITTEN_TOKENS = 50257;
// The end-of-text token of a multilingual vocabulary.
constexpr std::int32_t TOKEN_EOT = 50257;

enum TensorType : std::int32_t { F32 = 0, F16 = 1 };

// A small fast generator, so the file is the same for a seed on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed ^ 0x9e3779b97f4a7c15ull) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [-scale, scale).
  float uniform(float scale) {
    return scale * (static_cast<float>(next() >> 40) / static_cast<float>(1ull << 23) - 1.0f);
  }

 private:
  std::uint64_t state_;
};

// IEEE 754 binary16 from a float in the normal range (round to nearest even; tiny values
// become zero, which is all random weights of this size need).
std::uint16_t to_half(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xffu) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7fffffu;
  if (exponent <= 0) return static_cast<std::uint16_t>(sign);
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(half);
}

class ModelWriter {
 public:
  ModelWriter(const std::filesystem::path& path, std::uint64_t seed)
      : out_(path, std::ios::binary | std::ios::trunc), random_(seed) {}

  bool ok() const { return static_cast<bool>(out_); }
  bool close() {
    out_.close();
    return static_cast<bool>(out_);
  }

  void i32(std::int32_t v) { raw(&v, sizeof v); }
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  void f32(float v) { raw(&v, sizeof v); }
  void bytes(const std::string& s) { raw(s.data(), s.size()); }

  // One tensor. Names ending in ".weight" with two or three extents are stored in f16 (the
  // loader's weight type for ftype 1; the convolutions must be f16), everything else in f32.
  // Layer-norm weights start near one so the activations keep a sane scale.
  void tensor(const std::string& name, std::vector<std::int32_t> extents, float scale, float offset = 0.0f) {
    tensor(name, std::move(extents), [&](std::int64_t) { return offset + random_.uniform(scale); });
  }

  // The same with each value given by `value(index)` (index in storage order).
  void tensor(const std::string& name, std::vector<std::int32_t> extents,
              const std::function<float(std::int64_t)>& value) {
    const bool weight = name.size() > 7 && name.compare(name.size() - 7, 7, ".weight") == 0;
    const TensorType type = (weight && extents.size() >= 2) ? F16 : F32;
    i32(static_cast<std::int32_t>(extents.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(type);
    std::int64_t count = 1;
    for (std::int32_t e : extents) {
      i32(e);
      count *= e;
    }
    bytes(name);
    std::vector<char> buffer;
    buffer.reserve(static_cast<std::size_t>(count) * (type == F16 ? 2 : 4));
    for (std::int64_t i = 0; i < count; ++i) {
      const float v = value(i);
      if (type == F16) {
        const std::uint16_t h = to_half(v);
        buffer.insert(buffer.end(), reinterpret_cast<const char*>(&h), reinterpret_cast<const char*>(&h) + 2);
      } else {
        buffer.insert(buffer.end(), reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + 4);
      }
    }
    raw(buffer.data(), buffer.size());
  }

  float uniform(float scale) { return random_.uniform(scale); }

 private:
  void raw(const void* data, std::size_t size) {
    out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  std::ofstream out_;
  Random random_;
};

// The written tokens: printable ASCII characters, whole Japanese characters (so a Japanese
// prompt tokenizes and any output stays valid UTF-8), then made-up words with and without a
// leading blank. The last one is the empty token that multilingual vocabularies hold.
std::vector<std::string> vocabulary(std::int32_t& spoken_id) {
  std::vector<std::string> tokens;
  for (char c = 0x20; c < 0x7f; ++c) tokens.emplace_back(1, c);
  auto utf8 = [](char32_t cp) {
    std::string s;
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
    return s;
  };
  for (char32_t cp = 0x3041; cp <= 0x3096; ++cp) tokens.push_back(utf8(cp));  // hiragana
  for (char32_t cp = 0x30a1; cp <= 0x30fa; ++cp) tokens.push_back(utf8(cp));  // katakana
  for (char32_t cp : std::u32string(U"。、日本語音声認識用語今晴天気引用空白")) tokens.push_back(utf8(cp));
  spoken_id = static_cast<std::int32_t>(tokens.size());
  tokens.emplace_back(std::string(" ") + voxlark::test::TEST_MODEL_TEXT);
  static const char* const syllables[] = {"ka", "lo", "mi", "ne", "su", "ta", "vo", "ri", "de", "pa", "xu", "bo"};
  for (int i = 0; static_cast<std::int32_t>(tokens.size()) < N_WRITTEN_TOKENS - 1; ++i) {
    std::string word = (i % 2 == 0) ? " " : "";
    for (int n = i / 2 + 1; n > 0; n /= 12) word += syllables[n % 12];
    tokens.push_back(word);
  }
  tokens.emplace_back();
  return tokens;
}

void write_block(ModelWriter& w, const std::string& prefix, std::int32_t s, bool cross) {
  const float k = 1.0f / std::sqrt(static_cast<float>(s));
  auto attention = [&](const std::string& p) {
    w.tensor(p + "_ln.weight", {s}, 0.05f, 1.0f);
    w.tensor(p + "_ln.bias", {s}, 0.02f);
    w.tensor(p + ".query.weight", {s, s}, k);
    w.tensor(p + ".query.bias", {s}, 0.02f);
    w.tensor(p + ".key.weight", {s, s}, k);
    w.tensor(p + ".value.weight", {s, s}, k);
    w.tensor(p + ".value.bias", {s}, 0.02f);
    w.tensor(p + ".out.weight", {s, s}, k);
    w.tensor(p + ".out.bias", {s}, 0.02f);
  };
  w.tensor(prefix + "mlp_ln.weight", {s}, 0.05f, 1.0f);
  w.tensor(prefix + "mlp_ln.bias", {s}, 0.02f);
  w.tensor(prefix + "mlp.0.weight", {s, 4 * s}, k);
  w.tensor(prefix + "mlp.0.bias", {4 * s}, 0.02f);
  w.tensor(prefix + "mlp.2.weight", {4 * s, s}, 0.5f * k);
  w.tensor(prefix + "mlp.2.bias", {s}, 0.02f);
  attention(prefix + "attn");
  if (cross) attention(prefix + "cross_attn");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s OUTPUT [STATES] [SEED]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path target = argv[1];
  // Audio and text states must be equal: cross-attention multiplies them.
  const std::int32_t s = argc > 2 ? std::atoi(argv[2]) : 640;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 18;
  if (s <= 0 || s % N_HEADS != 0) {
    std::fprintf(stderr, "bad state size\n");
    return 2;
  }
  // Written beside the target and renamed at the end, so an interrupted run never leaves a
  // file that looks like a model.
  const std::filesystem::path partial = target.string() + ".part";
  {
    ModelWriter w(partial, seed);
    if (!w.ok()) {
      std::perror(partial.c_str());
      return 1;
    }
    w.u32(0x67676d6cu);
    for (std::int32_t v :
         {N_VOCAB, N_AUDIO_CTX, s, N_HEADS, N_LAYERS, N_TEXT_CTX, s, N_HEADS, N_LAYERS, N_MELS, FTYPE_F16}) {
      w.i32(v);
    }
    w.i32(N_MELS);
    w.i32(N_FFT);
    for (std::int32_t i = 0; i < N_MELS * N_FFT; ++i) w.f32(0.01f + std::fabs(w.uniform(0.01f)));
    std::int32_t spoken_id = 0;
    const std::vector<std::string> tokens = vocabulary(spoken_id);
    w.i32(static_cast<std::int32_t>(tokens.size()));
    for (const auto& t : tokens) {
      w.u32(static_cast<std::uint32_t>(t.size()));
      w.bytes(t);
    }

    const float k = 1.0f / std::sqrt(static_cast<float>(s));
    w.tensor("encoder.positional_embedding", {s, N_AUDIO_CTX}, 0.1f);
    w.tensor("encoder.conv1.weight", {3, N_MELS, s}, 1.0f / std::sqrt(3.0f * N_MELS));
    w.tensor("encoder.conv1.bias", {1, s}, 0.02f);
    w.tensor("encoder.conv2.weight", {3, s, s}, 1.0f / std::sqrt(3.0f * static_cast<float>(s)));
    w.tensor("encoder.conv2.bias", {1, s}, 0.02f);
    w.tensor("encoder.ln_post.weight", {s}, 0.05f, 1.0f);
    w.tensor("encoder.ln_post.bias", {s}, 0.02f);
    for (std::int32_t i = 0; i < N_LAYERS; ++i) write_block(w, "encoder.blocks." + std::to_string(i) + ".", s, false);
    w.tensor("decoder.positional_embedding", {s, N_TEXT_CTX}, 0.1f);
    // The decoder's final layer norm has weights near zero and a bias of +-1 entries, so its
    // output is about that bias whatever the audio; the token embeddings of the spoken token
    // and of end-of-text point along it. The first step may not end the text, so the model
    // says TEST_MODEL_TEXT and then ends: random weights everywhere else, a known answer, and
    // no decoding retries.
    std::vector<float> direction(static_cast<std::size_t>(s));
    for (float& d : direction) d = w.uniform(1.0f) < 0 ? -1.0f : 1.0f;
    w.tensor("decoder.token_embedding.weight", {s, N_VOCAB}, [&](std::int64_t i) {
      const std::int64_t token = i / s;
      const float d = direction[static_cast<std::size_t>(i % s)];
      if (token == TOKEN_EOT) return 0.10f * d;
      if (token == spoken_id) return 0.09f * d;
      return w.uniform(k);
    });
    w.tensor("decoder.ln.weight", {s}, 0.05f);
    w.tensor("decoder.ln.bias", {s}, [&](std::int64_t i) { return direction[static_cast<std::size_t>(i)]; });
    for (std::int32_t i = 0; i < N_LAYERS; ++i) write_block(w, "decoder.blocks." + std::to_string(i) + ".", s, true);
    if (!w.close()) {
      std::perror(partial.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(partial, target, ec);
  if (ec) {
    std::fprintf(stderr, "cannot rename %s: %s\n", partial.c_str(), ec.message().c_str());
    return 1;
  }
  std::cout << target.string() << ": " << std::filesystem::file_size(target) << " bytes\n";
  return 0;
}
