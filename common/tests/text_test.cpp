#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text = common::text;

namespace {

// One input text and what a function makes of it.
struct Case {
  std::string_view in;
  std::string_view out;
};

TEST(TextDecode, WellFormedAndMalformedSequences) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x80\xA6x", U'\u2026', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xC3", 0xFFFD, 1},              // cut short
      {"\xC0\x80", 0xFFFD, 1},          // overlong NUL
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\x80", 0xFFFD, 1},              // stray continuation byte
      {"\xE2\x28\xA1", 0xFFFD, 1},      // bad continuation byte
  };
  for (const Case& c : cases) {
    const text::Decoded d = text::decode(c.bytes);
    EXPECT_EQ(d.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
  }
}

TEST(TextDecode, AppendUtf8RoundTrips) {
  for (char32_t c : {U'a', U'\u00E9', U'\u2026', U'\U0001F600', U'\u07FF', U'\uFFFF'}) {
    std::string out;
    text::append_utf8(out, c);
    const text::Decoded d = text::decode(out);
    EXPECT_EQ(d.code_point, c);
    EXPECT_EQ(d.length, out.size());
  }
}

TEST(TextClasses, WhiteSpaceAndAlphanumerics) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\f', U'\v', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'}) {
    EXPECT_TRUE(text::is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF'}) {
    EXPECT_FALSE(text::is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Letters of any script, and numbers of every kind (Nd, Nl, No), are alphanumeric.
  for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u00DF', U'\u4E2D', U'\u0663', U'\u2164', U'\u00BD'}) {
    EXPECT_TRUE(text::is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'-', U'+', U'_', U'"', U' ', U'\0', U'\u0301', U'\u2026', U'\U0001F600'}) {
    EXPECT_FALSE(text::is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(text::has_alphanumeric("--x--"));
  EXPECT_FALSE(text::has_alphanumeric("-- + \"\xE2\x80\xA6"));
}

TEST(TextTrim, UnicodeWhiteSpaceOnBothEnds) {
  const Case cases[] = {
      {"", ""},
      {"  \t\n", ""},
      {" a b ", "a b"},
      {"\xC2\xA0word\xE3\x80\x80", "word"},   // no-break space, ideographic space
      {"\xE2\x80\x8Bword", "\xE2\x80\x8Bword"},  // zero-width space is not White_Space
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {"x\xC3", "x\xC3"},                        // a broken tail is kept, not trimmed
      {" \x80\x80 ", "\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(TextLower, FullUnicodeLowerCasing) {
  const Case cases[] = {
      {"Anna SMITH", "anna smith"},
      {"\xC3\x89MILE", "\xC3\xA9mile"},        // É
      {"\xC3\x9F", "\xC3\x9F"},                // ß stays
      {"\xC4\xB0", "i\xCC\x87"},               // İ lower-cases to i + U+0307
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},  // ΣΟΦΙΑ
  };
  for (const Case& c : cases) EXPECT_EQ(text::lower(c.in), c.out) << c.in;
}

TEST(TextWords, CountsRunsOfNonWhiteSpace) {
  struct Case {
    std::string_view in;
    std::size_t words;
  };
  const Case cases[] = {
      {"", 0}, {"   ", 0}, {"one", 1}, {" one  two\tthree\n", 3}, {"a\xC2\xA0" "b", 2}, {"----", 1}, {"x\xE2\x80\x8By", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(text::count_words(c.in), c.words) << c.in;
}

TEST(TextFold, AccentsAndCaseFoldAlike) {
  const Case cases[] = {
      {"\xC3\x89", "e"},                        // É
      {"\xC3\xA9", "e"},                        // é
      {"e\xCC\x81", "e"},                       // e + combining acute
      {"\xC3\x9F", "\xC3\x9F"},                 // ß stays
      {"\xC4\xB0", "i"},                        // İ: its lower-case U+0307 is dropped
      {"\xC3\xB8", "\xC3\xB8"},                 // ø is not in the table
      {"\xC5\x82", "\xC5\x82"},                 // ł is not in the table
      {"Cr\xC3\xA8me Br\xC3\xBBL\xC3\x89" "E!", "creme brulee!"},
      {"\xE1\xBB\xB9\xC6\xB0\xC6\xA1", "yuo"},  // ỹ ư ơ, the last rows of the table
      {"\xC3\x85NGSTR\xC3\x96M", "angstrom"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text::fold(c.in), c.out) << c.in;
}

TEST(TextFold, FoldIntoAppendsToTheBuffer) {
  std::u32string buffer = U"ab";
  text::fold_into(U'\u0130', buffer);
  text::fold_into(U'\u0301', buffer);
  text::fold_into(U'Q', buffer);
  EXPECT_EQ(buffer, U"abiq");
}

}  // namespace

namespace {

TEST(TextUtf8, TellsWellFormedTextAndReplacesTheRest) {
  EXPECT_TRUE(text::is_utf8(""));
  EXPECT_TRUE(text::is_utf8("caf\xC3\xA9 \xEF\xBF\xBD"));  // a real U+FFFD is well formed
  EXPECT_FALSE(text::is_utf8("caf\xFF"));
  EXPECT_FALSE(text::is_utf8("\xC3"));          // cut short
  EXPECT_FALSE(text::is_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(text::replace_invalid_utf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(text::replace_invalid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
