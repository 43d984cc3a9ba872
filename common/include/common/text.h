#pragma once

// Unicode helpers for text that users wrote: trimming, lower-casing, word counting and the
// accent-and-case fold that search matching is built on. All functions take and return UTF-8;
// a byte that does not start a well-formed sequence is read as U+FFFD and never stops the walk.
// ASCII takes fast paths that never reach ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace common::text {

// One code point read from UTF-8: its value and how many bytes it took.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Reads the code point at the start of `text`, which must not be empty.
Decoded decode(std::string_view text);

// Appends `code_point` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// True when the whole text is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t code_point);

// An ASCII letter or digit, or above U+007F a character that is Alphabetic or of general
// category Nd, Nl or No.
bool is_alphanumeric(char32_t code_point);

// True when the text holds at least one alphanumeric character.
bool has_alphanumeric(std::string_view text);

// The text without leading and trailing White_Space.
std::string_view trim(std::string_view text);

// Full Unicode lower-casing of the whole text (language-neutral).
std::string lower(std::string_view text);

// The number of non-empty runs of characters that are not White_Space.
std::size_t count_words(std::string_view text);

// The search fold of one character: its full lower-case mapping, with combining diacritical
// marks (U+0300..U+036F) dropped and accented Latin letters replaced by their base letter.
// Appends zero, one or more code points to `out`, so a caller can fold a stream of text into
// one reused buffer.
void fold_into(char32_t code_point, std::u32string& out);
// fold_into appends at most this many code points for one.
inline constexpr std::size_t kMostFolded = 8;

// The search fold of a whole text, as code points and as UTF-8.
std::u32string fold_code_points(std::string_view text);
std::string fold(std::string_view text);

}  // namespace common::text
