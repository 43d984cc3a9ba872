/*
 * Checks how the text of a meeting's files becomes the passages that are indexed, from splitting
 * lines and classifying file names up to whole files cut into passages. Most tests walk a table of
 * inputs and expected results written out by hand. The cutting tests go through a local helper
 * that takes the source and language from the file name, checks the fields every passage must
 * share, and reduces each passage to a small comparable struct. Hashes are compared with what the
 * program's own hash function gives for the expected text.
 */
#include "index/passages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using passages::Passage;
using passages::Source;

std::vector<std::string> as_strings(const std::vector<std::string_view>& views) {
  // The range constructor builds each string explicitly; a string_view does not turn into a string
  // by itself, and vectors of the two types cannot be compared.
  return {views.begin(), views.end()};
}

// A line counts once its line feed is there, so "one\ntwo" gives only "one". One carriage return
// before the feed goes with it ("a\r\r\n" keeps "a\r"), a leading byte-order mark is dropped, and
// empty lines stay in the list.
TEST(PassageLines, OnlyCompleteLinesCount) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"no feed at all", {}},
      {"one\ntwo", {"one"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\n\n", {"a", ""}},
      {"\xEF\xBB\xBFhead\nnext\n", {"head", "next"}},
      {"\n", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(as_strings(passages::lines(c.text)), c.lines) << c.text;
}

// The language part may have 16 characters but not 17, and may hold a hyphen but no underscore or
// dot. Letter case matters, and nothing may follow ".txt".
TEST(PassageFileKind, ClassifiesMeetingFolderNames) {
  struct Case {
    std::string name;
    std::optional<Source> source;
    std::optional<std::string> lang;
  };
  const Case cases[] = {
      {"transcript.txt", Source::transcript, std::nullopt},
      {"notes.txt", Source::notes, std::nullopt},
      {"visual.txt", Source::visual, std::nullopt},
      {"summary_en.txt", Source::summary, "en"},
      {"translated_pt-BR.txt", Source::translation, "pt-BR"},
      {"summary_abcdefghijklmnop.txt", Source::summary, "abcdefghijklmnop"},
      {"summary_abcdefghijklmnopq.txt", std::nullopt, std::nullopt},
      {"summary_.txt", std::nullopt, std::nullopt},
      {"summary_e_n.txt", std::nullopt, std::nullopt},
      {"summary_e.n.txt", std::nullopt, std::nullopt},
      {"Notes.txt", std::nullopt, std::nullopt},
      {"meeting.json", std::nullopt, std::nullopt},
      {"notes.txt.tmp", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto kind = passages::file_kind(c.name);
    // ASSERT rather than EXPECT: the lines below dereference both optionals, so a mismatch has to
    // end the test here.
    ASSERT_EQ(kind.has_value(), c.source.has_value()) << c.name;
    if (!kind) continue;
    EXPECT_EQ(kind->source, *c.source) << c.name;
    EXPECT_EQ(kind->lang, c.lang) << c.name;
  }
}

TEST(PassageHeader, ValuesAfterTheColonOrTheHashes) {
  // "## Loose " has no colon, so the text after the hashes is the value, trimmed. The "---" line
  // ends the header, which is why "# Late: x" gives nothing.
  EXPECT_EQ(passages::header_values("# Meeting: Plan \n#Participants: Ann, Bob\n## Loose \n---\n# Late: x\n"),
            (std::vector<std::string>{"Plan", "Ann, Bob", "Loose"}));
  EXPECT_TRUE(passages::header_values("[10:00:00] YOU: hi\n").empty());
}

// Trimming comes before the search for repeats: " Plan " and "Plan" count as one. Blank parts are
// dropped and the rest are joined with line feeds.
TEST(PassageTitle, TrimsDropsRepeatsAndJoins) {
  Passage title = passages::title({" Plan ", "Plan", "", "  ", "Budget", "weekly-sync"});
  EXPECT_EQ(title.title, "Plan\nBudget\nweekly-sync");
  EXPECT_EQ(title.source, Source::title);
  EXPECT_EQ(title.file, "");
  // Lines of a file are numbered from 1, so 0 marks a passage that stands on no line.
  EXPECT_EQ(title.line_start, 0u);
  EXPECT_FALSE(title.body.has_value());
  EXPECT_EQ(title.text_sha, passages::sha("Plan\nBudget\nweekly-sync"));
  EXPECT_EQ(passages::title({}).title, "");
}

// The search's match marks (U+0002, U+0003) inside indexed text would mark words that did not
// match: they are indexed as spaces.
TEST(PassageText, HoldsNoMatchMarks) {
  // The literal is split because a hex escape takes every hex digit after it: "\x02B" would be a
  // single character.
  Passage title = passages::title({"Plan\x02" "B\x03"});
  EXPECT_EQ(title.title, "Plan B ");
  // The hash covers the text with its marks still in it, not the title as stored.
  EXPECT_EQ(title.text_sha, passages::sha("Plan\x02" "B\x03"));
  Passage body = passages::passage("notes.txt", Source::notes, std::nullopt, 1, 1, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, "a\x03\x02" "b");
  EXPECT_EQ(body.body, "a  b");
}

TEST(PassageSha, IsLowerCaseHex) {
  EXPECT_EQ(passages::sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The tag must start at the first character, be closed and have a blank after it; otherwise the
// text comes back unchanged.
TEST(PassageStripSrc, RemovesOnlyALeadingTag) {
  EXPECT_EQ(passages::strip_src("[src 12,13] Skal vi"), "Skal vi");
  EXPECT_EQ(passages::strip_src(" [src 1] x"), " [src 1] x");
  EXPECT_EQ(passages::strip_src("[src 1]x"), "[src 1]x");
  EXPECT_EQ(passages::strip_src("[src"), "[src");
}

// One passage in a compact form that a table can spell out.
struct Cut {
  std::uint32_t line_start;
  std::uint32_t line_end;
  std::optional<std::string> at;
  std::optional<std::string> speaker;
  std::string body;
  std::optional<std::string> photo = std::nullopt;
  std::optional<std::string> visual_kind = std::nullopt;

  bool operator==(const Cut&) const = default;
};

// Lets a failed comparison print readable passages. An unset field prints as "-", the same as a
// field that holds "-".
std::ostream& operator<<(std::ostream& out, const Cut& c) {
  return out << "{" << c.line_start << "-" << c.line_end << " at=" << c.at.value_or("-")
             << " speaker=" << c.speaker.value_or("-") << " photo=" << c.photo.value_or("-")
             << " kind=" << c.visual_kind.value_or("-") << " body=" << c.body << "}";
}

// The file name must be one that file_kind recognises, since its result is dereferenced below.
// ASSERT cannot be used here because it returns no value.
std::vector<Cut> cut(std::string_view file, std::string_view text, const passages::VisualKinds& kinds = {}) {
  auto kind = passages::file_kind(file);
  EXPECT_TRUE(kind.has_value()) << file;
  std::vector<Cut> out;
  for (const Passage& p : passages::cut(file, kind->source, kind->lang, text, kinds)) {
    EXPECT_EQ(p.file, file);
    EXPECT_EQ(p.lang, kind->lang);
    EXPECT_EQ(p.source, kind->source);
    EXPECT_EQ(p.text_sha, passages::sha(p.body.value_or("")));
    // An unset body and an empty one both become "", so the tables cannot tell them apart.
    out.push_back({p.line_start, p.line_end, p.at, p.speaker, p.body.value_or(""), p.photo, p.visual_kind});
  }
  return out;
}

// The last line ends with a feed too. Passage bodies do not, so expected values cut it off: 60
// lines of "w" are 120 characters, of which 119 are kept.
std::string repeat_lines(std::string_view line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text.append(line).push_back('\n');
  return text;
}

// The count must be at least 1; 0 would still give one word.
std::string words(int count) {
  std::string text = "w";
  for (int i = 1; i < count; ++i) text += " w";
  return text;
}

TEST(PassageCut, Transcripts) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Cut> passages;
  };
  // Parentheses matter: with braces this would be a string of two characters.
  const std::string rule(40, '-');
  const Case cases[] = {
      {"header and rule are skipped but keep their numbers",
       "# Meeting: Plan\n# Topic: Budget\n" + rule + "\n[09:04:12] YOU: Shall we start?\n",
       {{4, 4, "09:04:12", "you", "Shall we start?"}}},
      {"a rule without a header is an ordinary line", rule + "\n", {{1, 1, std::nullopt, std::nullopt, rule}}},
      {"alternating speakers give one passage a line",
       "[10:00:00] YOU: a\n[10:00:01] THEM: b\n[10:00:02] YOU: c\n",
       {{1, 1, "10:00:00", "you", "a"}, {2, 2, "10:00:01", "them", "b"}, {3, 3, "10:00:02", "you", "c"}}},
      {"lines of one speaker join up to the limit; time stamps never split",
       repeat_lines("[10:00:00] THEM: w", 70),
       {{1, 60, "10:00:00", "them", repeat_lines("w", 60).substr(0, 119)},
        {61, 70, "10:00:00", "them", repeat_lines("w", 10).substr(0, 19)}}},
      {"blank and prefix-only lines are skipped without closing",
       "[10:00:00] x y\n\n   \n[10:00:05] YOU: \nz\n",
       {{1, 5, "10:00:00", std::nullopt, "x y\nz"}}},
      {"a line above the limit stands alone, never split",
       "a\n" + words(61) + "\n" + "b\n",
       {{1, 1, std::nullopt, std::nullopt, "a"},
        {2, 2, std::nullopt, std::nullopt, words(61)},
        {3, 3, std::nullopt, std::nullopt, "b"}}},
      {"any digits make a time stamp; a missing blank does not",
       "[99:99:99] YOU: a\n[10:00:00]THEM: b\n",
       {{1, 1, "99:99:99", "you", "a"}, {2, 2, std::nullopt, std::nullopt, "[10:00:00]THEM: b"}}},
      {"a source tag before the speaker is dropped", "[src 4] YOU: hi\n", {{1, 1, std::nullopt, "you", "hi"}}},
      {"an unfinished last line is not cut", "[10:00:00] YOU: done\n[10:00:01] YOU: half",
       {{1, 1, "10:00:00", "you", "done"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cut("transcript.txt", c.text), c.passages) << c.name;
}

// Joining depends on the source: a translation joins lines of different speakers, while notes keep
// one passage a line. A blank body drops a notes line, but a visual line with a picture stays.
TEST(PassageCut, SummariesTranslationsNotesAndVisuals) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::vector<Cut> passages;
  };
  const Case cases[] = {
      {"summary paragraphs close at blank lines; no time stamps; tags dropped only at the start",
       "summary_en.txt", "[10:00:00] First\npart\n\n[src 1] Second\n [src 2] kept\n",
       {{1, 2, std::nullopt, std::nullopt, "[10:00:00] First\npart"},
        {4, 5, std::nullopt, std::nullopt, "Second\n[src 2] kept"}}},
      {"summary and translation lose speaker prefixes but keep no speaker",
       "translated_nb.txt", "[09:04:15] [src 12,13] YOU: Skal vi begynne?\n[09:04:16] THEM: Ja\n",
       {{1, 2, "09:04:15", std::nullopt, "Skal vi begynne?\nJa"}}},
      {"notes lines are never joined; blank bodies vanish; continuation lines have no time",
       "notes.txt", "[10:00:00] first\nsecond\n[10:00:01]   \n",
       {{1, 1, "10:00:00", std::nullopt, "first"}, {2, 2, std::nullopt, std::nullopt, "second"}}},
      {"visual lines name their picture and restore pilcrow-joined lines", "visual.txt",
       "[10:00:05] photo_01.png: Slide title \xC2\xB6 Second point\n[10:00:06] photo_02.jpg:  \nloose text\n",
       {{1, 1, "10:00:05", std::nullopt, "Slide title\nSecond point", "photo_01.png", "screenshot"},
        {2, 2, "10:00:06", std::nullopt, "", "photo_02.jpg", "photo"},
        {3, 3, std::nullopt, std::nullopt, "loose text"}}},
  };
  // The second picture is left out on purpose: its row expects the fallback kind "photo".
  passages::VisualKinds kinds{{"photo_01.png", "screenshot"}};
  for (const Case& c : cases) EXPECT_EQ(cut(c.file, c.text, kinds), c.passages) << c.name;
}

TEST(PassageCut, TextWithoutLineFeedHasNoPassages) {
  // The helper's checks run once per passage, so here only the emptiness of the result is tested.
  EXPECT_TRUE(cut("notes.txt", "[10:00:00] never finished").empty());
}

}  // namespace
