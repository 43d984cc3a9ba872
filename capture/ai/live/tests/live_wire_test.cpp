/*
 * Pins down the JSON that the two live services are sent and how their frames are read, without a
 * connection. Frames to send are compared as whole strings, so key order, spacing and left-out
 * fields count. Frames received go through tables that pair a text with the expected value, where
 * an empty pair of braces is the default value, meaning the frame calls for nothing. For Azure the
 * answer to the setup has a reader of its own, apart from the one for later frames. The last test
 * sorts the reasons Google gives when it closes for policy.
 */
#include "capture/ai/live/azure_live_wire.h"
#include "capture/ai/live/google_live.h"
#include "capture/ai/live/google_live_wire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

using ai::live_io::Incoming;
namespace azure = ai::azure::live_wire;
namespace google = ai::google::live_wire;
using Kind = Incoming::Kind;

TEST(AzureLiveWire, SessionUpdateIsCompactSortedAndOmitsWhatIsMissing) {
  // The app's "no" goes out as "nb". Keys are in alphabetical order at each level, so "session"
  // comes before "type".
  EXPECT_EQ(azure::session_update("no", {"Zemly", "Kest"}),
            R"({"session":{"input_audio_format":"pcm16","input_audio_sampling_rate":16000,)"
            R"("input_audio_transcription":{"language":"nb","model":"mai-transcribe-2","phrase_list":["Zemly","Kest"]},)"
            R"("modalities":["text"],"turn_detection":null},"type":"session.update"})");
  // These are not language codes the function knows, and the match is exact: "nb" itself and "EN"
  // in capitals leave the language out. An empty phrase list drops its key as well.
  for (const char* language : {"nb", "en-US", "", "EN"}) {
    EXPECT_EQ(azure::session_update(language, {}),
              R"({"session":{"input_audio_format":"pcm16","input_audio_sampling_rate":16000,)"
              R"("input_audio_transcription":{"model":"mai-transcribe-2"},"modalities":["text"],"turn_detection":null},)"
              R"("type":"session.update"})")
        << language;
  }
  // "zh" passes through unchanged here, while the Google frame turns it into "cmn-CN".
  EXPECT_NE(azure::session_update("zh", {}).find(R"("language":"zh")"), std::string::npos);
}

TEST(AzureLiveWire, AudioCommitAndClearFrames) {
  std::vector<std::int16_t> samples = {1, -1, 256};
  // Samples are little-endian 16-bit: 1, -1 and 256 are the bytes 01 00 FF FF 00 01, which are
  // AQD//wAB in Base64.
  EXPECT_EQ(azure::audio_frame(samples), R"({"audio":"AQD//wAB","type":"input_audio_buffer.append"})");
  std::vector<std::int16_t> parcel(1600, 0x1234);
  std::string audio = nlohmann::json::parse(azure::audio_frame(parcel))["audio"];
  // 1600 samples are 3200 bytes. Base64 makes 4 characters of each 3 bytes begun, so 1067 * 4 =
  // 4268, and the 2 bytes in the last group leave one "=".
  EXPECT_EQ(audio.size(), 4268u);
  EXPECT_TRUE(audio.ends_with("=") && !audio.ends_with("=="));
  EXPECT_EQ(azure::commit_frame(), R"({"type":"input_audio_buffer.commit"})");
  EXPECT_EQ(azure::clear_frame(), R"({"type":"input_audio_buffer.clear"})");
}

TEST(AzureLiveWire, SetupReplies) {
  using Reply = azure::SetupReply;
  // The smallest accepted answer: turn_detection present and null, the rate as an integer, and the
  // expected model.
  const std::string good =
      R"({"type":"session.updated","session":{"turn_detection":null,"input_audio_sampling_rate":16000,)"
      R"("input_audio_transcription":{"model":"mai-transcribe-2"}}})";
  struct Case {
    std::string frame;
    Reply reply;
  };
  // Frames that are no answer to the setup, even broken JSON, give the default reply, so the
  // caller can go on reading. A session.updated that differs is refused as "session": 16000.0
  // fails for not being an integer, and a missing turn_detection is not the same as null. An
  // error's code is kept when it is at most 64 characters without a space, so 64 letters pass and
  // 65 give an empty code.
  for (const Case& c : std::vector<Case>{
           {good, {Reply::Kind::Accepted, ""}},
           {R"({"type":"session.created"})", {}},
           {"not json", {}},
           {R"({"type":7})", {}},
           {R"([1])", {}},
           {R"({"type":"session.updated","session":{"input_audio_sampling_rate":24000,"turn_detection":null,"input_audio_transcription":{"model":"mai-transcribe-2"}}})",
            {Reply::Kind::Refused, "session"}},
           {R"({"type":"session.updated","session":{"input_audio_sampling_rate":16000.0,"turn_detection":null,"input_audio_transcription":{"model":"mai-transcribe-2"}}})",
            {Reply::Kind::Refused, "session"}},
           {R"({"type":"session.updated","session":{"input_audio_sampling_rate":16000,"input_audio_transcription":{"model":"mai-transcribe-2"}}})",
            {Reply::Kind::Refused, "session"}},
           {R"({"type":"session.updated","session":{"input_audio_sampling_rate":16000,"turn_detection":{},"input_audio_transcription":{"model":"mai-transcribe-2"}}})",
            {Reply::Kind::Refused, "session"}},
           {R"({"type":"session.updated","session":{"input_audio_sampling_rate":16000,"turn_detection":null,"input_audio_transcription":{"model":"other"}}})",
            {Reply::Kind::Refused, "session"}},
           {R"({"type":"error","error":{"code":"invalid_request.model-1"}})", {Reply::Kind::Refused, "invalid_request.model-1"}},
           {R"({"type":"error","error":{"code":"has space"}})", {Reply::Kind::Refused, ""}},
           {R"({"type":"error","error":{"code":")" + std::string(65, 'a') + R"("}})", {Reply::Kind::Refused, ""}},
           {R"({"type":"error","error":{"code":")" + std::string(64, 'a') + R"("}})",
            {Reply::Kind::Refused, std::string(64, 'a')}},
           {R"({"type":"error","error":{"code":5}})", {Reply::Kind::Refused, ""}},
           {R"({"type":"error"})", {Reply::Kind::Refused, ""}},
       }) {
    EXPECT_EQ(azure::setup_reply(c.frame), c.reply) << c.frame;
  }
}

TEST(AzureLiveWire, ParsesFramesAfterTheSetup) {
  struct Case {
    std::string frame;
    Incoming incoming;
  };
  // A completed transcript is trimmed. A failed one, or one whose transcript is missing or no
  // string, still yields a Final with empty text, so the end of that piece of speech is not lost.
  // Errors and deltas are passed over at this stage.
  for (const Case& c : std::vector<Case>{
           {R"({"type":"session.updated"})", {Kind::Ready, ""}},
           {R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"  hello there \n"})",
            {Kind::Final, "hello there"}},
           {R"({"type":"conversation.item.input_audio_transcription.completed","transcript":3})", {Kind::Final, ""}},
           {R"({"type":"conversation.item.input_audio_transcription.completed"})", {Kind::Final, ""}},
           {R"({"type":"conversation.item.input_audio_transcription.failed","transcript":"x"})", {Kind::Final, ""}},
           {R"({"type":"error","error":{"code":"x"}})", {}},
           {R"({"type":"conversation.item.input_audio_transcription.delta","delta":"x"})", {}},
           {R"({"no":"type"})", {}},
           {"{", {}},
       }) {
    EXPECT_EQ(azure::parse(c.frame), c.incoming) << c.frame;
  }
}

TEST(GoogleLiveWire, SetupFrame) {
  const std::string model = "projects/p1/locations/eu/publishers/google/models/gemini-3.5-transcribe-live";
  // The language becomes a list with one regional code: "zh" gives "cmn-CN" and, below, "no" gives
  // "nb-NO".
  EXPECT_EQ(google::setup_frame(model, "zh"),
            R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},)"
            R"("inputAudioTranscription":{"languageCodes":["cmn-CN"],"mode":"VERBATIM"},"model":")" +
                model + R"("}})");
  // For a code the function does not know, languageCodes is left out altogether rather than sent
  // as an empty list.
  for (const char* language : {"nb", "en-US", ""}) {
    EXPECT_EQ(google::setup_frame("m", language),
              R"({"setup":{"generationConfig":{"responseModalities":["TEXT"]},)"
              R"("inputAudioTranscription":{"mode":"VERBATIM"},"model":"m"}})")
        << language;
  }
  EXPECT_NE(google::setup_frame("m", "no").find(R"(["nb-NO"])"), std::string::npos);
}

TEST(GoogleLiveWire, AudioAndStreamEndFrames) {
  std::vector<std::int16_t> samples = {1, -1, 256};
  // The same samples as in the Azure test give the same Base64; the sampling rate travels with
  // each frame, inside the MIME type.
  EXPECT_EQ(google::audio_frame(samples),
            R"({"realtimeInput":{"audio":{"data":"AQD//wAB","mimeType":"audio/pcm;rate=16000"}}})");
  EXPECT_EQ(google::stream_end_frame(), R"({"realtimeInput":{"audioStreamEnd":true}})");
}

TEST(GoogleLiveWire, ParsesFrames) {
  struct Case {
    std::string frame;
    Incoming incoming;
  };
  // A frame can hold several keys, and their rank matters. goAway wins over a transcription beside
  // it. A serverContent object hides a setupComplete in the same frame, but a serverContent that
  // is no object is ignored, so that frame is Ready. Interim text keeps its spaces, and a text of
  // the wrong type reads as empty.
  for (const Case& c : std::vector<Case>{
           {R"({"setupComplete":{}})", {Kind::Ready, ""}},
           {R"({"goAway":{"timeLeft":"5s"},"serverContent":{"inputTranscription":{"text":"x"}}})", {Kind::GoAway, ""}},
           {R"({"serverContent":{"interimInputTranscription":{"text":" part "}}})", {Kind::Interim, " part "}},
           {R"({"serverContent":{"interimInputTranscription":{}}})", {Kind::Interim, ""}},
           {R"({"serverContent":{"inputTranscription":{"text":"done"}}})", {Kind::Final, "done"}},
           {R"({"serverContent":{"inputTranscription":{"text":1}}})", {Kind::Final, ""}},
           {R"({"serverContent":{"turnComplete":true},"setupComplete":{}})", {}},
           {R"({"serverContent":"text","setupComplete":{}})", {Kind::Ready, ""}},
           {R"({"usageMetadata":{}})", {}},
           {"[]", {}},
           {"nope", {}},
       }) {
    EXPECT_EQ(google::parse(c.frame), c.incoming) << c.frame;
  }
}

}  // namespace

namespace {

TEST(GoogleLive, PolicyCloseReasons) {
  using ai::google::live::PolicyClass;
  using ai::google::live::policy_class;
  struct Case {
    std::string reason;
    PolicyClass policy;
  };
  // Words are matched without regard to case, and they may stand apart, as in "Permission '...'
  // denied". When no class fits, the first code-like word is kept: in "A B__ ____
  // FAILED_PRECONDITION" the three pieces before it do not qualify. The named classes carry no
  // code, even if the reason itself is one.
  for (const Case& c : std::vector<Case>{
           {"Request had Insufficient Authentication Scopes.", {PolicyClass::Kind::Scope, ""}},
           {"ACCESS_TOKEN_SCOPE_INSUFFICIENT", {PolicyClass::Kind::Scope, ""}},
           {"Publisher model `gemini` was not found", {PolicyClass::Kind::NotServed, ""}},
           {"model unsupported here", {PolicyClass::Kind::NotServed, ""}},
           {"Permission 'aiplatform.endpoints.predict' denied", {PolicyClass::Kind::Denied, ""}},
           {"quota: RESOURCE_EXHAUSTED for project", {PolicyClass::Kind::Other, "RESOURCE_EXHAUSTED"}},
           {"A B__ ____ FAILED_PRECONDITION", {PolicyClass::Kind::Other, "FAILED_PRECONDITION"}},
           {"something went wrong", {PolicyClass::Kind::Other, ""}},
           {"", {PolicyClass::Kind::Other, ""}},
       }) {
    EXPECT_EQ(policy_class(c.reason), c.policy) << c.reason;
  }
}

}  // namespace
