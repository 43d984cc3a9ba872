// The prompts of summaries and image descriptions, and the requests the web UI sends for them.

#include "capture/ai/rest/prompt_texts.h"
#include "capture/ai/rest/prompts.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ai::prompts {
namespace {

using nlohmann::json;

// Hashes with 64-bit FNV-1a: each byte is XORed in, then the hash is multiplied, and the unsigned
// overflow wraps as the algorithm expects. The loop variable has to be unsigned char: the prompts
// hold non-ASCII text such as dashes, and a negative char would be sign-extended and flip the
// upper bits of the hash.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const unsigned char c : text) hash = (hash ^ c) * 0x100000001b3;
  return hash;
}

// Pins each text by its byte count and its hash, so even a changed space or line break fails here.
// An intended edit of a text needs both of its numbers updated. The two checks are separate, so a
// failure also shows whether the length changed or just the content.
TEST(Prompts, TextsAreWordForWord) {
  const struct {
    const char* name;
    std::string_view text;
    std::size_t bytes;
    std::uint64_t hash;
  } pinned[] = {
      {"summary", texts::kSummaryInstruction, 2620, 0xc39b4dd1c1b4ef1c},
      {"two-party note", texts::kTwoPartyNote, 676, 0x15cd7616cfb79d09},
      {"screenshot", texts::kScreenshotInstruction, 2738, 0x8be9c987ad25d66a},
      {"photo", texts::kPhotoInstruction, 2683, 0x96980fad03c99921},
  };
  for (const auto& p : pinned) {
    EXPECT_EQ(p.text.size(), p.bytes) << p.name;
    EXPECT_EQ(fnv1a(p.text), p.hash) << p.name;
  }
  // summary() puts this note straight before the transcript heading, so the blank line between the
  // two has to come from the end of the note itself.
  EXPECT_TRUE(texts::kTwoPartyNote.ends_with("in the summary.\n\n"));
}

// One line from "them" makes the meeting two-party, which adds the note and labels every kept line
// with YOU or THEM. The speaker is compared exactly: "Them" with a capital counts as YOU, as a
// missing speaker does.
TEST(Prompts, SummaryOfATwoPartyMeeting) {
  SummaryRequest request{
      {{" 10:00:01", "  Hello there. ", std::nullopt},
       {"10:00:05", " \n\t", std::string("them")},  // blank: left out, and does not make the meeting two-party
       {"10:00:09", "Hi!", std::string("them")},
       {"10:00:12", "Who's next?", std::string("Them")}},
      "Norwegian",
      std::string(" \t ")};
  const Pair pair = summary(request);
  // The text of a line is trimmed but its timestamp is not, hence the two spaces before 10:00:01.
  // The topic holds nothing but white space, so there is no "Event context" line.
  EXPECT_EQ(pair.request, std::string(texts::kTwoPartyNote) +
                              "Transcript in chronological order:\n\n"
                              "---  10:00:01 ---\nYOU: Hello there.\n\n"
                              "--- 10:00:09 ---\nTHEM: Hi!\n\n"
                              "--- 10:00:12 ---\nYOU: Who's next?\n\n"
                              "Write the retrospective summary in Norwegian:");
  EXPECT_EQ(pair.instruction.find("{source_lang_name}"), std::string::npos);
  EXPECT_NE(pair.instruction.find("MUST be written in Norwegian, the language"), std::string::npos);
  EXPECT_NE(pair.instruction.find("Plain text in Norwegian, no markdown"), std::string::npos);
  // The placeholder {source_lang_name} has 18 characters and "Norwegian" has 9, so three
  // replacements shorten the text by 27 bytes, from 2620 to 2593. The size would differ if one
  // were missed or anything else were altered.
  EXPECT_EQ(pair.instruction.size(), texts::kSummaryInstruction.size() - 3 * (18 - 9));
}

// With "you" and a missing speaker there is no second party, so the note and the YOU labels are
// both left out. The topic is trimmed before it goes on its own line ahead of the transcript.
TEST(Prompts, SummaryOfOneMicrophoneWithATopic) {
  const Pair pair = summary({{{"09:00:00", "Budget first.", std::string("you")}, {"09:00:04", "Then hiring.", std::nullopt}},
                             "English",
                             std::string("  Q3 planning\n")});
  EXPECT_EQ(pair.request,
            "Event context: Q3 planning\n\n"
            "Transcript in chronological order:\n\n"
            "--- 09:00:00 ---\nBudget first.\n\n"
            "--- 09:00:04 ---\nThen hiring.\n\n"
            "Write the retrospective summary in English:");
}

TEST(Prompts, Descriptions) {
  DescribeRequest photo{"QUJD", "image/png", "Svenska", std::string(" "), std::nullopt, {}, DescribeKind::Photo};
  Pair pair = describe(photo);
  // The meeting name is not trimmed: a single space still gives a "Meeting:" line, while the empty
  // name of the screenshot below gives none. An empty transcript tail is put into words instead of
  // being skipped.
  EXPECT_EQ(pair.request, "Meeting:  \nNo transcript context is available.\nDescribe the attached image.");
  EXPECT_TRUE(pair.instruction.starts_with("THE SUBJECT is the thing being shown — the object"));
  EXPECT_TRUE(pair.instruction.ends_with("- Write in Svenska."));

  DescribeRequest screenshot{"QUJD",           "image/png", "Dansk", std::string(""), std::string("Pricing"),
                             {"THEM: the Q4 column", "YOU: yes"}, DescribeKind::Screenshot};
  pair = describe(screenshot);
  EXPECT_EQ(pair.request,
            "Topic: Pricing\nRecent transcript, oldest first:\n- THEM: the Q4 column\n- YOU: yes\n"
            "Read the attached screenshot.");
  EXPECT_TRUE(pair.instruction.starts_with("THE SCREENSHOT is an area"));
  EXPECT_EQ(pair.instruction.find("{lang_name}"), std::string::npos);
  // {lang_name} has 11 characters and "Dansk" has 5, so two replacements take 12 bytes off the
  // 2738.
  EXPECT_EQ(pair.instruction.size(), texts::kScreenshotInstruction.size() - 2 * (11 - 5));
}

// Covers what the readers accept: null counts as left out, an unknown key such as "extra" is
// ignored, and a description needs just the image, its type and the language. A missing kind means
// a photo.
TEST(Prompts, ReadingTheRequests) {
  auto summary_request = read_summary_request(json::parse(
      R"({"lines":[{"ts":"1","text":"a","speaker":null},{"ts":"2","text":"b","speaker":"them","extra":1}],)"
      R"("langName":"English","topic":null})"));
  ASSERT_TRUE(summary_request) << summary_request.error();
  EXPECT_EQ(summary_request->lines.size(), 2u);
  EXPECT_EQ(summary_request->lines[1].speaker, "them");
  EXPECT_EQ(summary_request->topic, std::nullopt);

  auto describe_request = read_describe_request(json::parse(R"({"imageBase64":"QQ==","mime":"image/png","langName":"English"})"));
  ASSERT_TRUE(describe_request) << describe_request.error();
  EXPECT_EQ(describe_request->kind, DescribeKind::Photo);
  EXPECT_TRUE(describe_request->transcript_tail.empty());

  // The array form: the values in the order of the keys, later ones left out take their defaults.
  auto all_values = read_describe_request(
      json::parse(R"(["QQ==","image/jpeg","Dansk","Standup",null,["YOU: hi"],"screenshot"])"));
  ASSERT_TRUE(all_values) << all_values.error();
  EXPECT_EQ(all_values->image_base64, "QQ==");
  EXPECT_EQ(all_values->mime, "image/jpeg");
  EXPECT_EQ(all_values->lang_name, "Dansk");
  EXPECT_EQ(all_values->name, "Standup");
  EXPECT_EQ(all_values->topic, std::nullopt);
  EXPECT_EQ(all_values->transcript_tail, std::vector<std::string>{"YOU: hi"});
  EXPECT_EQ(all_values->kind, DescribeKind::Screenshot);
  auto required_only = read_describe_request(json::parse(R"(["QQ==","image/png","English"])"));
  ASSERT_TRUE(required_only) << required_only.error();
  EXPECT_EQ(required_only->lang_name, "English");
  EXPECT_EQ(required_only->name, std::nullopt);
  EXPECT_EQ(required_only->kind, DescribeKind::Photo);

  // `summary` picks the reader, and `reason` is the whole error text, which the web UI gets to
  // see. A field missing inside a line is named without its path, a wrong type names the key and
  // the type found, and the kind is compared with its case, so "Photo" is refused.
  const struct {
    bool summary;
    const char* request;
    const char* reason;
  } refused[] = {
      {true, R"({"langName":"English"})", "missing field `lines`"},
      {true, R"({"lines":[{"ts":"1"}],"langName":"English"})", "missing field `text`"},
      {true, R"({"lines":[{"ts":1,"text":"a"}],"langName":"English"})", "`ts`: invalid type: expected a string, found number"},
      {true, R"({"lines":[],"langName":"English","topic":3})", "`topic`: invalid type: expected a string, found number"},
      {false, R"({"imageBase64":"QQ==","mime":"image/png"})", "missing field `langName`"},
      {false, R"({"imageBase64":"QQ==","mime":"image/png","langName":"en","transcriptTail":["a",2]})",
       "`transcriptTail`: invalid type: expected a string in the array, found number"},
      {false, R"({"imageBase64":"QQ==","mime":"image/png","langName":"en","kind":"Photo"})",
       "`kind`: unknown variant \"Photo\", expected `photo` or `screenshot`"},
      {false, R"(["QQ==","image/png"])", "invalid length 2, expected 3 to 7 values"},
      {false, R"(["QQ==","image/png","en",null,null,[],"photo",1])", "invalid length 8, expected 3 to 7 values"},
      {false, R"(["QQ==","image/png",7])", "`langName`: invalid type: expected a string, found number"},
      {false, R"("QQ==")", "`req`: invalid type: expected an object or an array, found string"},
  };
  for (const auto& r : refused) {
    const json value = json::parse(r.request);
    // The two readers return different types, so just the error text, which they share, is taken
    // out of the conditional.
    const std::string reason = r.summary ? read_summary_request(value).error() : read_describe_request(value).error();
    EXPECT_EQ(reason, r.reason) << r.request;
  }
}

}  // namespace
}  // namespace ai::prompts
