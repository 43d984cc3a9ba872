/*
 * Builds the text frames sent to a Google Live session and reads the ones received into
 * vendor-neutral messages. Each received frame yields exactly one Incoming, so parse() tests the
 * members in a fixed order and the first match wins. Nothing is kept between calls.
 */
#include "capture/ai/live/google_live_wire.h"

#include "capture/ai/live/live_wire.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace ai::google::live_wire {
namespace {

using Json = nlohmann::json;
using live_io::Incoming;

// Two-letter codes become regional tags; Chinese goes out as "cmn-CN". Without a match
// setup_frame() leaves "languageCodes" out.
constexpr ai::live_wire::LanguageCode kLanguages[] = {
    {"no", "nb-NO"}, {"da", "da-DK"}, {"sv", "sv-SE"}, {"en", "en-US"},
    {"de", "de-DE"}, {"pl", "pl-PL"}, {"zh", "cmn-CN"}};

}  // namespace

std::string setup_frame(std::string_view model_path, std::string_view language) {
  Json transcription = {{"mode", "VERBATIM"}};
  if (std::optional<std::string> code = ai::live_wire::language_code(language, kLanguages)) {
    transcription["languageCodes"] = Json::array({*code});
  }
  Json setup = {{"generationConfig", {{"responseModalities", Json::array({"TEXT"})}}},
                {"inputAudioTranscription", transcription},
                {"model", model_path}};
  return Json{{"setup", setup}}.dump();
}

std::string audio_frame(std::span<const std::int16_t> samples) {
  // The rate is fixed in the MIME type, so the caller must supply samples at 16000 Hz.
  Json audio = {{"data", ai::live_wire::pcm_base64(samples)}, {"mimeType", "audio/pcm;rate=16000"}};
  // The doubled braces matter: a single pair {"audio", audio} would become a two-element array
  // instead of an object.
  return Json{{"realtimeInput", {{"audio", audio}}}}.dump();
}

std::string stream_end_frame() { return Json{{"realtimeInput", {{"audioStreamEnd", true}}}}.dump(); }

// A missing or non-string "text" gives an empty string, so the transcription message itself is
// still reported.
std::string text_of(const Json& value) {
  if (!value.is_object()) return "";
  auto text = value.find("text");
  return text != value.end() && text->is_string() ? text->get<std::string>() : "";
}

Incoming parse(std::string_view frame) {
  Json json = Json::parse(frame, nullptr, false);
  // Malformed JSON parses to a discarded value, which is no object, and so reads as Other.
  if (!json.is_object()) return {};
  // Tested first, so a frame with "goAway" reads as GoAway whatever else it holds.
  if (json.contains("goAway")) return {Incoming::Kind::GoAway, ""};
  auto content = json.find("serverContent");
  if (content != json.end() && content->is_object()) {
    if (auto interim = content->find("interimInputTranscription"); interim != content->end()) {
      return {Incoming::Kind::Interim, text_of(*interim)};
    }
    if (auto final = content->find("inputTranscription"); final != content->end()) {
      return {Incoming::Kind::Final, text_of(*final)};
    }
    return {};
  }
  if (json.contains("setupComplete")) return {Incoming::Kind::Ready, ""};
  return {};
}

}  // namespace ai::google::live_wire
