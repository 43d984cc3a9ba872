/*
 * Decodes, classifies, trims, lower-cases and folds UTF-8 text by code point. Most scans call
 * decode() and advance by the length it returns, which is at least 1, so they end even on
 * malformed input. Folding runs from fold() through fold_code_points() and fold_into() to
 * push_folded(): it lower-cases first, then strips accents, because the table holds lower-case
 * letters only. ICU answers for characters outside ASCII, while ASCII is handled directly.
 */
#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace common::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Continuation bytes have the bit form 10xxxxxx, that is 0x80 to 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Lower-case accented Latin letters and the base letter each folds to, sorted by code point.
struct FoldEntry {
  char32_t from;
  char base;
};
constexpr FoldEntry kFoldTable[] = {
    {0x00E0, 'a'}, {0x00E1, 'a'}, {0x00E2, 'a'}, {0x00E3, 'a'}, {0x00E4, 'a'}, {0x00E5, 'a'},
    {0x00E7, 'c'}, {0x00E8, 'e'}, {0x00E9, 'e'}, {0x00EA, 'e'}, {0x00EB, 'e'}, {0x00EC, 'i'},
    {0x00ED, 'i'}, {0x00EE, 'i'}, {0x00EF, 'i'}, {0x00F1, 'n'}, {0x00F2, 'o'}, {0x00F3, 'o'},
    {0x00F4, 'o'}, {0x00F5, 'o'}, {0x00F6, 'o'}, {0x00F9, 'u'}, {0x00FA, 'u'}, {0x00FB, 'u'},
    {0x00FC, 'u'}, {0x00FD, 'y'}, {0x00FF, 'y'}, {0x0101, 'a'}, {0x0103, 'a'}, {0x0105, 'a'},
    {0x0107, 'c'}, {0x0109, 'c'}, {0x010B, 'c'}, {0x010D, 'c'}, {0x010F, 'd'}, {0x0113, 'e'},
    {0x0115, 'e'}, {0x0117, 'e'}, {0x0119, 'e'}, {0x011B, 'e'}, {0x011D, 'g'}, {0x011F, 'g'},
    {0x0121, 'g'}, {0x0123, 'g'}, {0x0125, 'h'}, {0x0129, 'i'}, {0x012B, 'i'}, {0x012D, 'i'},
    {0x012F, 'i'}, {0x0135, 'j'}, {0x0137, 'k'}, {0x013A, 'l'}, {0x013C, 'l'}, {0x013E, 'l'},
    {0x0144, 'n'}, {0x0146, 'n'}, {0x0148, 'n'}, {0x014D, 'o'}, {0x014F, 'o'}, {0x0151, 'o'},
    {0x0155, 'r'}, {0x0157, 'r'}, {0x0159, 'r'}, {0x015B, 's'}, {0x015D, 's'}, {0x015F, 's'},
    {0x0161, 's'}, {0x0163, 't'}, {0x0165, 't'}, {0x0169, 'u'}, {0x016B, 'u'}, {0x016D, 'u'},
    {0x016F, 'u'}, {0x0171, 'u'}, {0x0173, 'u'}, {0x0175, 'w'}, {0x0177, 'y'}, {0x017A, 'z'},
    {0x017C, 'z'}, {0x017E, 'z'}, {0x01A1, 'o'}, {0x01B0, 'u'}, {0x01CE, 'a'}, {0x01D0, 'i'},
    {0x01D2, 'o'}, {0x01D4, 'u'}, {0x01D6, 'u'}, {0x01D8, 'u'}, {0x01DA, 'u'}, {0x01DC, 'u'},
    {0x01DF, 'a'}, {0x01E1, 'a'}, {0x01E7, 'g'}, {0x01E9, 'k'}, {0x01EB, 'o'}, {0x01ED, 'o'},
    {0x01F0, 'j'}, {0x01F5, 'g'}, {0x01F9, 'n'}, {0x01FB, 'a'}, {0x0201, 'a'}, {0x0203, 'a'},
    {0x0205, 'e'}, {0x0207, 'e'}, {0x0209, 'i'}, {0x020B, 'i'}, {0x020D, 'o'}, {0x020F, 'o'},
    {0x0211, 'r'}, {0x0213, 'r'}, {0x0215, 'u'}, {0x0217, 'u'}, {0x0219, 's'}, {0x021B, 't'},
    {0x021F, 'h'}, {0x0227, 'a'}, {0x0229, 'e'}, {0x022B, 'o'}, {0x022D, 'o'}, {0x022F, 'o'},
    {0x0231, 'o'}, {0x0233, 'y'}, {0x1EA1, 'a'}, {0x1EA3, 'a'}, {0x1EA5, 'a'}, {0x1EA7, 'a'},
    {0x1EA9, 'a'}, {0x1EAB, 'a'}, {0x1EAD, 'a'}, {0x1EAF, 'a'}, {0x1EB1, 'a'}, {0x1EB3, 'a'},
    {0x1EB5, 'a'}, {0x1EB7, 'a'}, {0x1EB9, 'e'}, {0x1EBB, 'e'}, {0x1EBD, 'e'}, {0x1EBF, 'e'},
    {0x1EC1, 'e'}, {0x1EC3, 'e'}, {0x1EC5, 'e'}, {0x1EC7, 'e'}, {0x1EC9, 'i'}, {0x1ECB, 'i'},
    {0x1ECD, 'o'}, {0x1ECF, 'o'}, {0x1ED1, 'o'}, {0x1ED3, 'o'}, {0x1ED5, 'o'}, {0x1ED7, 'o'},
    {0x1ED9, 'o'}, {0x1EDB, 'o'}, {0x1EDD, 'o'}, {0x1EDF, 'o'}, {0x1EE1, 'o'}, {0x1EE3, 'o'},
    {0x1EE5, 'u'}, {0x1EE7, 'u'}, {0x1EE9, 'u'}, {0x1EEB, 'u'}, {0x1EED, 'u'}, {0x1EEF, 'u'},
    {0x1EF1, 'u'}, {0x1EF3, 'y'}, {0x1EF5, 'y'}, {0x1EF7, 'y'}, {0x1EF9, 'y'},
};

// fold_letter() searches by halving, so an entry out of order could be missed; this check fails
// the build instead.
static_assert(std::is_sorted(std::begin(kFoldTable), std::end(kFoldTable),
                             [](const FoldEntry& a, const FoldEntry& b) { return a.from < b.from; }));

char32_t fold_letter(char32_t code_point) {
  auto entry = std::lower_bound(std::begin(kFoldTable), std::end(kFoldTable), code_point,
                                [](const FoldEntry& e, char32_t c) { return e.from < c; });
  // lower_bound may stop at a larger neighbour or at the end. U+00E6 lands on the entry for
  // U+00E7, does not match it and is returned unchanged.
  if (entry != std::end(kFoldTable) && entry->from == code_point) return static_cast<char32_t>(entry->base);
  return code_point;
}

bool is_combining_diacritic(char32_t code_point) { return code_point >= 0x300 && code_point <= 0x36F; }

// Expects a lower-cased code point. Dropping combining marks makes "e" followed by U+0301 fold to
// the same "e" as U+00E9.
void push_folded(char32_t lowered, std::u32string& out) {
  if (is_combining_diacritic(lowered)) return;
  out.push_back(lowered > 0x7F ? fold_letter(lowered) : lowered);
}

// The start of the last code point of a non-empty text: the nearest lead byte at most three bytes
// back, when the sequence it starts ends exactly at the text's end; otherwise the last byte alone.
std::size_t last_code_point_start(std::string_view text) {
  // For "x\xC3\xA9" start moves from 2 to 1, and 1 plus the decoded length 2 is the size, so 1 is
  // returned. For " \x80\x80" it moves back to 0, where the space has length 1 and not 3, so the
  // last byte, at 2, is returned.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  if (start + decode(text.substr(start)).length == text.size()) return start;
  return text.size() - 1;
}

}  // namespace

// The text must not be empty, since its first byte is read without a check.
Decoded decode(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  // The least value that needs this many bytes; a lower one is an overlong form and is refused
  // below.
  char32_t smallest = 0;
  // 0xC0 and 0xC1 could start only overlong forms, and leads above 0xF4 only values past U+10FFFF,
  // so they end in the last branch together with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (text.size() < length) return {kReplacement, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_continuation(byte(i))) return {kReplacement, 1};
    // Each continuation byte adds six bits: 0xC3 0xA9 starts with 3, and (3 << 6) | 0x29 gives
    // 0xE9.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // The lead byte alone cannot rule these out: E0 80 80 gives 0, ED A0 80 gives 0xD800 and F4 90
  // 80 80 gives 0x110000.
  if (value < smallest || value > 0x10FFFF || surrogate) return {kReplacement, 1};
  return {value, length};
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode(text.substr(at));
    // A malformed byte decodes as U+FFFD of length 1; a real U+FFFD takes three bytes.
    if (decoded.code_point == kReplacement && decoded.length == 1) return false;
    at += decoded.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  // Exact for well-formed text; each malformed byte becomes the three bytes of U+FFFD, so the
  // string may grow past this.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decode(text.substr(at));
    append_utf8(out, decoded.code_point);
    at += decoded.length;
  }
  return out;
}

// The caller must pass a valid code point, as surrogates and values above U+10FFFF are not checked
// for. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](unsigned value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

bool is_white_space(char32_t code_point) {
  if (code_point < 0x80) return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z') ||
           (code_point >= '0' && code_point <= '9');
  }
  const auto c = static_cast<UChar32>(code_point);
  // The Alphabetic property leaves out most numbers, so the categories Nd, Nl and No are tested as
  // well; U+00BD, one half, counts through No.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool has_alphanumeric(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (is_alphanumeric(d.code_point)) return true;
    text.remove_prefix(d.length);
  }
  return false;
}

// The result is a view into the caller's bytes and must not outlive them. A malformed byte decodes
// as U+FFFD, which is not white space, so it stops the trimming at either end.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = decode(text);
    if (!is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const std::size_t start = last_code_point_start(text);
    if (!is_white_space(decode(text.substr(start)).code_point)) break;
    text = text.substr(0, start);
  }
  return text;
}

std::string lower(std::string_view text) {
  // A single byte above 0x7F sends the whole text through ICU.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; under Turkish rules "I" would
  // become a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  while (!text.empty()) {
    const Decoded d = decode(text);
    const bool space = is_white_space(d.code_point);
    // A word is counted at its first character, so a run of punctuation such as "----" is one word
    // too.
    if (!space && !in_word) ++words;
    in_word = !space;
    text.remove_prefix(d.length);
  }
  return words;
}

// Appends without clearing, so callers can gather many characters in one buffer. A combining mark
// such as U+0301 adds nothing.
void fold_into(char32_t code_point, std::u32string& out) {
  if (code_point < 0x80) {
    out.push_back(code_point >= 'A' && code_point <= 'Z' ? code_point - 'A' + 'a' : code_point);
    return;
  }
  // The full lower-case mapping of one character may be longer than the character (U+0130 gives
  // "i" and U+0307); ICU's string function applies it, where u_tolower would give only the simple one.
  std::array<UChar, 2> source{};
  int32_t source_length = 0;
  // The macro moves source_length on to 1, or to 2 for a surrogate pair, and checks no bounds; two
  // units hold any code point.
  U16_APPEND_UNSAFE(source.data(), source_length, static_cast<UChar32>(code_point));
  std::array<UChar, kMostFolded> lowered{};  // a longer mapping fails and keeps the character
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lowered_length =
      u_strToLower(lowered.data(), lowered.size(), source.data(), source_length, "", &status);
  if (U_FAILURE(status)) {
    push_folded(code_point, out);
    return;
  }
  // U16_NEXT advances i by one or two units, so the loop has no step of its own. For U+0130 it
  // yields "i" and then U+0307, which push_folded() drops.
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 c = 0;
    U16_NEXT(lowered.data(), i, lowered_length, c);
    push_folded(static_cast<char32_t>(c), out);
  }
}

std::u32string fold_code_points(std::string_view text) {
  std::u32string folded;
  while (!text.empty()) {
    const Decoded d = decode(text);
    fold_into(d.code_point, folded);
    text.remove_prefix(d.length);
  }
  return folded;
}

std::string fold(std::string_view text) {
  const std::u32string folded = fold_code_points(text);
  std::string out;
  // One byte for each code point is enough for an ASCII result; other characters make the string
  // grow.
  out.reserve(folded.size());
  for (char32_t c : folded) append_utf8(out, c);
  return out;
}

}  // namespace common::text
