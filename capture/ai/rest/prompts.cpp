/*
 * Turns the JSON of a summary or description request into a typed struct and, in a second step,
 * builds from that struct the instruction and user text for the AI. Reading goes through one small
 * helper that looks keys up and checks their types, and the first mismatch ends the read with its
 * reason. The text builders take structs that are already read, so they cannot fail on a wrong
 * type. They put the language name into a fixed instruction and lay the meeting's context out as
 * plain lines. Nothing is shared between calls.
 */
#include "capture/ai/rest/prompts.h"

#include "capture/ai/rest/prompt_texts.h"

#include "common/text.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

namespace ai {
namespace {

using nlohmann::json;

std::string wrong_type(std::string_view key, std::string_view expected, const json& value) {
  return "`" + std::string(key) + "`: invalid type: expected " + std::string(expected) + ", found " + value.type_name();
}

// Reads the keys of one object: required and optional texts, text lists. The object may also be
// written as an array of its values in the order of `keys`.
class Fields {
 public:
  // Keeps a reference to the JSON, which must outlive this reader. Without keys an array finds
  // nothing, so only object forms can be read that way.
  explicit Fields(const json& object, std::span<const std::string_view> keys = {}) : object_(object), keys_(keys) {}

  common::Result<std::string> text(std::string_view key) const {
    const json* found = find(key);
    // Only an absent key is reported as missing; a null is found and fails the type check below.
    if (!found) return common::err("missing field `" + std::string(key) + "`");
    if (!found->is_string()) return common::err(wrong_type(key, "a string", *found));
    return found->get<std::string>();
  }

  common::Result<std::optional<std::string>> optional_text(std::string_view key) const {
    const json* found = find(key);
    if (!found || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return common::err(wrong_type(key, "a string", *found));
    return std::optional<std::string>(found->get<std::string>());
  }

  // Absent or null: empty.
  common::Result<std::vector<std::string>> optional_texts(std::string_view key) const {
    const json* found = find(key);
    if (!found || found->is_null()) return std::vector<std::string>();
    if (!found->is_array()) return common::err(wrong_type(key, "an array of strings", *found));
    std::vector<std::string> texts;
    for (const json& item : *found) {
      // One item of another type, null included, fails the whole list.
      if (!item.is_string()) return common::err(wrong_type(key, "a string in the array", item));
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }

  // In the array form the key's position in the key list is the index of its value. With the
  // description keys "topic" is 4, so an array of four values has no topic and gives nullptr, just
  // as an absent key does.
  const json* find(std::string_view key) const {
    if (object_.is_array()) {
      const auto at = std::find(keys_.begin(), keys_.end(), key);
      const auto index = static_cast<std::size_t>(at - keys_.begin());
      // The size check matters because reading a const array past its end is undefined.
      return at != keys_.end() && index < object_.size() ? &object_[index] : nullptr;
    }
    const auto found = object_.find(key);
    return found == object_.end() ? nullptr : &*found;
  }

 private:
  const json& object_;
  std::span<const std::string_view> keys_;
};

// The keys of a description request in the order of its array form; the first three are required.
constexpr std::string_view kDescribeKeys[] = {"imageBase64", "mime", "langName", "name", "topic", "transcriptTail", "kind"};
// Must match the keys that read_describe_request reads as required texts, since it is also the
// shortest array allowed.
constexpr std::size_t kDescribeRequired = 3;

// A line has no array form, and its errors about shape name `lines`, the key that holds it.
common::Result<SummaryLine> read_line(const json& value) {
  if (!value.is_object()) return common::err(wrong_type("lines", "a line object", value));
  const Fields fields(value);
  SummaryLine line;
  line.ts = ZEMLY_TRY(fields.text("ts"));
  line.text = ZEMLY_TRY(fields.text("text"));
  line.speaker = ZEMLY_TRY(fields.optional_text("speaker"));
  return line;
}

}  // namespace

common::Result<SummaryRequest> read_summary_request(const json& value) {
  if (!value.is_object()) return common::err(wrong_type("req", "an object", value));
  const Fields fields(value);
  SummaryRequest request;
  // Looked up directly because the value is a list of objects. A null is found here and refused as
  // not an array; an empty array passes.
  const json* lines = fields.find("lines");
  if (!lines) return common::err(std::string("missing field `lines`"));
  if (!lines->is_array()) return common::err(wrong_type("lines", "an array", *lines));
  for (const json& line : *lines) request.lines.push_back(ZEMLY_TRY(read_line(line)));
  request.lang_name = ZEMLY_TRY(fields.text("langName"));
  request.topic = ZEMLY_TRY(fields.optional_text("topic"));
  return request;
}

common::Result<DescribeRequest> read_describe_request(const json& value) {
  // Checked first so that a wrong length is reported as such: two values give "invalid length 2,
  // expected 3 to 7 values". An object skips this, so its extra keys do no harm.
  if (value.is_array() && (value.size() < kDescribeRequired || value.size() > std::size(kDescribeKeys))) {
    return common::err("invalid length " + std::to_string(value.size()) + ", expected " +
                       std::to_string(kDescribeRequired) + " to " + std::to_string(std::size(kDescribeKeys)) +
                       " values");
  }
  if (!value.is_object() && !value.is_array()) return common::err(wrong_type("req", "an object or an array", value));
  // With the keys given, the same reads serve both forms: in ["QUJD", "image/png", "Norsk", null,
  // "Budget"] the name is absent and the topic is "Budget".
  const Fields fields(value, kDescribeKeys);
  DescribeRequest request;
  request.image_base64 = ZEMLY_TRY(fields.text("imageBase64"));
  request.mime = ZEMLY_TRY(fields.text("mime"));
  request.lang_name = ZEMLY_TRY(fields.text("langName"));
  request.name = ZEMLY_TRY(fields.optional_text("name"));
  request.topic = ZEMLY_TRY(fields.optional_text("topic"));
  request.transcript_tail = ZEMLY_TRY(fields.optional_texts("transcriptTail"));
  const auto kind = ZEMLY_TRY(fields.optional_text("kind"));
  // An absent or null kind and "photo" all leave the default, Photo. The match is exact, so
  // "Screenshot" is an unknown variant.
  if (kind && *kind == "screenshot") {
    request.kind = DescribeKind::Screenshot;
  } else if (kind && *kind != "photo") {
    return common::err("`kind`: unknown variant \"" + *kind + "\", expected `photo` or `screenshot`");
  }
  return request;
}

}  // namespace ai

namespace ai::prompts {
namespace {

// Goes forward once and never searches the inserted value, so a value that contains the
// placeholder stays as it is and cannot loop. The placeholder must not be empty: it would match at
// 0 without end.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  for (std::size_t at; (at = text.find(placeholder)) != std::string_view::npos;) {
    out.append(text.substr(0, at)).append(value);
    text.remove_prefix(at + placeholder.size());
  }
  return out.append(text);
}

bool is_them(const SummaryLine& line) { return line.speaker && *line.speaker == "them"; }

}  // namespace

// Blankness is judged on the trimmed text, but the kept copies are not trimmed; summary trims when
// it writes them.
std::vector<SummaryLine> lines_with_text(const std::vector<SummaryLine>& lines) {
  std::vector<SummaryLine> kept;
  for (const auto& line : lines) {
    if (!common::text::trim(line.text).empty()) kept.push_back(line);
  }
  return kept;
}

Pair summary(const SummaryRequest& request) {
  // Filtered before the sides are looked at, so a blank line from "them" does not make the meeting
  // two-party.
  const auto lines = lines_with_text(request.lines);
  bool two_party = false;
  for (const auto& line : lines) two_party = two_party || is_them(line);

  std::string transcript;
  for (const auto& line : lines) {
    if (!transcript.empty()) transcript += "\n\n";
    transcript += "--- " + line.ts + " ---\n";
    // Once one line is from "them", a line with no known speaker is labelled YOU as well.
    if (two_party) transcript += is_them(line) ? "THEM: " : "YOU: ";
    transcript += common::text::trim(line.text);
  }
  std::string topic_line;
  if (request.topic) {
    if (const auto topic = common::text::trim(*request.topic); !topic.empty()) {
      topic_line = "Event context: " + std::string(topic) + "\n\n";
    }
  }
  return {replace_all(texts::kSummaryInstruction, "{source_lang_name}", request.lang_name),
          topic_line + std::string(two_party ? texts::kTwoPartyNote : "") + "Transcript in chronological order:\n\n" +
              transcript + "\n\nWrite the retrospective summary in " + request.lang_name + ":"};
}

Pair describe(const DescribeRequest& request) {
  const bool screenshot = request.kind == DescribeKind::Screenshot;
  std::vector<std::string> lines;
  // Only an empty name or topic is left out here; neither is trimmed.
  if (request.name && !request.name->empty()) lines.push_back("Meeting: " + *request.name);
  if (request.topic && !request.topic->empty()) lines.push_back("Topic: " + *request.topic);
  if (request.transcript_tail.empty()) {
    lines.push_back("No transcript context is available.");
  } else {
    lines.push_back("Recent transcript, oldest first:");
    for (const auto& line : request.transcript_tail) lines.push_back("- " + line);
  }
  lines.push_back(screenshot ? "Read the attached screenshot." : "Describe the attached image.");

  std::string text;
  // With the name "Standup", no topic and no transcript, a photo gives "Meeting: Standup", "No
  // transcript context is available." and "Describe the attached image.", with a line break
  // between them and none at the end.
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return {replace_all(screenshot ? texts::kScreenshotInstruction : texts::kPhotoInstruction, "{lang_name}",
                      request.lang_name),
          std::move(text)};
}

}  // namespace ai::prompts
