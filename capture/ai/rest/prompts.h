#pragma once

#include "common/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ai {

// One final transcript line of a meeting.
struct SummaryLine {
  std::string ts;                      // the time label, used as written
  std::string text;                    // what was said
  std::optional<std::string> speaker;  // "you" or "them" when the side is known
};

// What `ai_summarize` is asked: the lines oldest first, the language to write in, the subject.
struct SummaryRequest {
  std::vector<SummaryLine> lines;
  std::string lang_name;
  std::optional<std::string> topic;
};

enum class DescribeKind { Photo, Screenshot };

// What `ai_describe_image` is asked: the picture, the language to write in and the meeting's context.
struct DescribeRequest {
  std::string image_base64;
  std::string mime;
  std::string lang_name;
  std::optional<std::string> name;
  std::optional<std::string> topic;
  std::vector<std::string> transcript_tail;  // oldest first
  DescribeKind kind = DescribeKind::Photo;
};

// The request as the web UI sends it ({"lines", "langName", "topic"} and {"imageBase64", "mime",
// "langName", "name", "topic", "transcriptTail", "kind"}); null counts as absent for the optional
// keys, other keys are ignored. A description request may also be an array of its values in that
// order, the first three required. A mismatch answers why, naming the key.
common::Result<SummaryRequest> read_summary_request(const nlohmann::json& value);
common::Result<DescribeRequest> read_describe_request(const nlohmann::json& value);

}  // namespace ai

// The texts sent with a summary or a description request.
namespace ai::prompts {

struct Pair {
  std::string instruction;  // the system message or system instruction
  std::string request;      // the user's text
};

// The lines whose text is not blank, in order.
std::vector<SummaryLine> lines_with_text(const std::vector<SummaryLine>& lines);

// The summary instruction in the meeting's language and the transcript as the request; a meeting with
// a line from "them" is two-party: its lines are labelled and the two-party note is added. Lines
// without text are left out.
Pair summary(const SummaryRequest& request);

// The photo or screenshot instruction in the answer's language, and the meeting's context as the request.
Pair describe(const DescribeRequest& request);

}  // namespace ai::prompts
