/*
 * Builds the text frames sent to an Azure realtime session and reads the ones that come back.
 * Sending goes from values to a JSON object to dump(), whose sorted object type gives the
 * ascending key order. Receiving parses without exceptions, so malformed text becomes a value that
 * is no object and ends as an Unrelated reply or an Other message. setup_reply() serves the
 * handshake and parse() the session after it. No state is kept between calls.
 */
#include "capture/ai/live/azure_live_wire.h"

#include "capture/ai/live/live_wire.h"
#include "common/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace ai::azure::live_wire {
namespace {

using Json = nlohmann::json;
using live_io::Incoming;

// Norwegian is the one entry that changes: "no" goes out as "nb". When the lookup gives no code,
// session_update() leaves "language" out.
constexpr ai::live_wire::LanguageCode kLanguages[] = {
    {"no", "nb"}, {"da", "da"}, {"sv", "sv"}, {"en", "en"},
    {"de", "de"}, {"pl", "pl"}, {"zh", "zh"}};

// The frame's "type", when it is a JSON object with a string type.
std::optional<std::string> type_of(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto type = json.find("type");
  if (type == json.end() || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

// The pointer leads into `json` and is good only while that value lives. A missing key and a value
// that is no object both give nullptr, so lookups can be chained.
const Json* member(const Json& json, const char* key) {
  if (!json.is_object()) return nullptr;
  auto found = json.find(key);
  return found == json.end() ? nullptr : &*found;
}

// Accepts 1 to 64 ASCII letters, digits, dots, underscores and hyphens: "invalid_value" passes,
// "bad value" fails on its space.
bool error_code_text(const std::string& code) {
  return !code.empty() && code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// Compares the session the service echoes with what session_update() asked for. "turn_detection"
// must be present and null: a missing key is refused like a non-null one.
bool accepted_session(const Json& frame) {
  const Json* session = member(frame, "session");
  if (session == nullptr) return false;
  const Json* turn_detection = member(*session, "turn_detection");
  const Json* rate = member(*session, "input_audio_sampling_rate");
  const Json* transcription = member(*session, "input_audio_transcription");
  const Json* model = transcription != nullptr ? member(*transcription, "model") : nullptr;
  // The type tests come before get(), which throws on a mismatched type. A rate of 16000.0 is
  // refused too, because it parses as a float.
  return turn_detection != nullptr && turn_detection->is_null() && rate != nullptr && rate->is_number_integer() &&
         rate->get<std::int64_t>() == kSampleRate && model != nullptr && model->is_string() &&
         model->get<std::string>() == kTranscriptionModel;
}

}  // namespace

std::string session_update(std::string_view language, const std::vector<std::string>& phrase_list) {
  Json transcription = {{"model", kTranscriptionModel}};
  if (std::optional<std::string> code = ai::live_wire::language_code(language, kLanguages)) {
    transcription["language"] = *code;
  }
  if (!phrase_list.empty()) transcription["phrase_list"] = phrase_list;
  // The null "turn_detection" is sent explicitly to switch the service's own turn taking off, so
  // speech is transcribed when the owner sends a commit frame.
  Json session = {{"input_audio_format", "pcm16"},
                  {"input_audio_sampling_rate", kSampleRate},
                  {"input_audio_transcription", transcription},
                  {"modalities", Json::array({"text"})},
                  {"turn_detection", nullptr}};
  return Json{{"session", session}, {"type", "session.update"}}.dump();
}

std::string audio_frame(std::span<const std::int16_t> samples) {
  return Json{{"audio", ai::live_wire::pcm_base64(samples)}, {"type", "input_audio_buffer.append"}}.dump();
}

std::string commit_frame() { return Json{{"type", "input_audio_buffer.commit"}}.dump(); }

std::string clear_frame() { return Json{{"type", "input_audio_buffer.clear"}}.dump(); }

SetupReply setup_reply(std::string_view frame) {
  Json json = Json::parse(frame, nullptr, false);
  std::optional<std::string> type = type_of(json);
  // An empty optional equals no string, so a frame without a readable type falls through to
  // Unrelated.
  if (type == "error") {
    const Json* error = member(json, "error");
    const Json* code = error != nullptr ? member(*error, "code") : nullptr;
    std::string text = code != nullptr && code->is_string() ? code->get<std::string>() : "";
    // Text of another form than a code is dropped, but the reply stays Refused, with an empty
    // code.
    return {SetupReply::Kind::Refused, error_code_text(text) ? text : ""};
  }
  if (type == "session.updated") {
    if (accepted_session(json)) return {SetupReply::Kind::Accepted, ""};
    return {SetupReply::Kind::Refused, "session"};
  }
  return {};
}

Incoming parse(std::string_view frame) {
  Json json = Json::parse(frame, nullptr, false);
  std::optional<std::string> type = type_of(json);
  if (type == "session.updated") return {Incoming::Kind::Ready, ""};
  if (type == "conversation.item.input_audio_transcription.completed") {
    const Json* transcript = member(json, "transcript");
    std::string text = transcript != nullptr && transcript->is_string() ? transcript->get<std::string>() : "";
    return {Incoming::Kind::Final, std::string(common::text::trim(text))};
  }
  // A failed transcription still reads as a Final, with empty text, so it counts as an answer to
  // the commit.
  if (type == "conversation.item.input_audio_transcription.failed") return {Incoming::Kind::Final, ""};
  return {};
}

}  // namespace ai::azure::live_wire
