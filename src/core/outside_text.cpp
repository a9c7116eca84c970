#include "core/outside_text.h"
#include "base/json.h"

#include <stdexcept>

namespace voxlark {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";     // U+2026

// Length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when invalid.
std::size_t decode(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Control characters, and the bidirectional embeddings, overrides and isolates (U+202A–U+202E,
// U+2066–U+2069), which can make a text read differently from what it holds.
bool is_control(char32_t cp) {
  if (cp == '\n' || cp == '\t') return false;
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// `text` with every invalid UTF-8 byte replaced by U+FFFD and, with `drop_controls`, the
// control characters left out.
std::string rewritten(std::string_view text, bool drop_controls) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t len = decode(text, cp);
    if (len == 0) {
      out.append(REPLACEMENT);
      text.remove_prefix(1);
      continue;
    }
    if (!drop_controls || !is_control(cp)) out.append(text.substr(0, len));
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace

std::string clean_outside_text(std::string_view text) { return rewritten(text, true); }

std::string clean_error_text(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t len = decode(text, cp);
    const bool kept = len == 0 || !is_control(cp);
    if (kept) {
      // A character to keep beyond the limit: the text is cut here.
      if (chars == max_chars) {
        out.append(ELLIPSIS);
        break;
      }
      out.append(len == 0 ? REPLACEMENT : text.substr(0, len));
      ++chars;
    }
    text.remove_prefix(len == 0 ? 1 : len);
  }
  return out;
}

std::string one_line_error_text(std::string_view text, std::size_t max_chars) {
  const std::string clean = clean_outside_text(text);
  std::string line;
  line.reserve(clean.size());
  bool blank = false;
  for (const char c : clean) {
    if (c == ' ' || c == '\n' || c == '\t') {
      blank = !line.empty();
      continue;
    }
    if (blank) line.push_back(' ');
    blank = false;
    line.push_back(c);
  }
  return clean_error_text(line, max_chars);
}

std::string replace_invalid_utf8(std::string_view text) { return rewritten(text, false); }

// A byte that is not valid UTF-8 is never one of JSON's own characters (all below 0x80), so
// replacing it changes only the strings that hold it: a provider's stray byte costs one
// U+FFFD, not the whole answer.
Json parse_outside_json(std::string_view text, int max_depth) {
  return parse_json(replace_invalid_utf8(text), max_depth);
}

}  // namespace voxlark
