// Texts that come from outside the program (provider answers, LLM replies, error pages) pass
// through these helpers where they enter Voxlark, before anything shows, logs or types them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace voxlark {

// Deepest nesting of arrays and objects read from a server's answer.
inline constexpr int MAX_ANSWER_JSON_DEPTH = MAX_JSON_DEPTH;

// Parses a server's JSON answer with parse_json's nesting limit, after replacing every byte
// that is not valid UTF-8 by U+FFFD; throws std::runtime_error for invalid JSON and for
// nesting deeper than `max_depth`.
Json parse_outside_json(std::string_view text, int max_depth = MAX_ANSWER_JSON_DEPTH);

// Longest error text, in code points, that Voxlark shows or logs; longer ones are cut there
// and end with "…".
inline constexpr std::size_t MAX_ERROR_TEXT_CHARS = 500;

// The text with every byte that is not valid UTF-8 replaced by U+FFFD, and nothing else changed.
std::string replace_invalid_utf8(std::string_view text);

// The text with every control character removed except line feed and tab (C0, DEL and the
// C1 range U+0080–U+009F, so no terminal escape or carriage return survives), the
// bidirectional embeddings, overrides and isolates (U+202A–U+202E, U+2066–U+2069) removed too,
// and every byte that is not valid UTF-8 replaced by U+FFFD.
std::string clean_outside_text(std::string_view text);

// clean_outside_text, then cut to `max_chars` code points plus "…" when longer.
std::string clean_error_text(std::string_view text, std::size_t max_chars = MAX_ERROR_TEXT_CHARS);

// Longest error text, in code points, that a one-line display (the overlay, a toast) shows.
inline constexpr std::size_t MAX_SHOWN_ERROR_CHARS = 120;

// The text as one line: clean_outside_text, every run of white space (line feeds and tabs
// included) made one blank, blanks at both ends removed, then cut to `max_chars` code points
// plus "…" when longer.
std::string one_line_error_text(std::string_view text, std::size_t max_chars = MAX_SHOWN_ERROR_CHARS);

}  // namespace voxlark
