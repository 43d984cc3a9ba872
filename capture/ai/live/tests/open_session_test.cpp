/*
 * Opens whole live sessions against a local server that plays Azure or Google, with a fake broker
 * handing out the sign-in tokens. An opening takes a token, dials, sends the setup frame and waits
 * for the answer; each test makes one of these steps fail, or lets all succeed, and compares the
 * text the user would read. The broker's record of requests shows how often a token was asked for
 * and whether a fresh one was demanded. Refusals and setup replies must be set on the server
 * before the opening starts.
 */
#include "capture/ai/live/azure_live.h"
#include "capture/ai/live/azure_live_wire.h"
#include "capture/ai/live/google_live.h"
#include "capture/ai/live/google_live_wire.h"
#include "served.h"
#include "testing/fakes/token_source/fake_broker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ai::live_socket::Opened;
using ai::live_socket::SocketDial;
using ai::live_socket::testing::kHost;
using ai::live_socket::testing::Served;
using fakes::realtime::Vendor;
using fakes::token_source::FakeBroker;
using login::access::AccessDenied;
using login::access::Issued;

constexpr char kGoogleHost[] = "eu-aiplatform.googleapis.com";

ai::azure::Config azure_config() {
  ai::azure::Config config;
  config.host = kHost;
  config.phrase_list = {"Zemly"};
  // Holds no query: the opening adds the API version and the model itself.
  config.voice_live_endpoint = std::string("wss://") + kHost + "/voice-live/realtime";
  return config;
}

// The project id, which comes back in the model's path and in the text about missing access.
ai::google::Config google_config() { return {"p1"}; }

// The user's text of an opening that must fail.
template <class Opening>
std::string failure(const Opening& opening) {
  EXPECT_TRUE(std::holds_alternative<ai::AiError>(opening));
  // "opened" matches none of the expected texts, so an opening that succeeds by mistake fails the
  // comparison too.
  return std::holds_alternative<ai::AiError>(opening) ? std::get<ai::AiError>(opening).message() : "opened";
}

// A broker that hands out `answers` in order, the last one again and again.
struct Tokens : FakeBroker {
  // One answer by default, which then serves a retry as well.
  explicit Tokens(std::vector<login::access::AiAnswer> answers = {Issued{"tok1", "a@b.c", 1}}) {
    script_ai(std::move(answers));
  }
};

TEST(AzureLiveOpen, DialsTheEndpointWithAFreshTokenAndSetsUpTheSession) {
  Served served(Vendor::Azure);
  SocketDial dial;
  Tokens tokens;
  auto opening = ai::azure::live::open_session(dial, azure_config(), tokens, "no");
  ASSERT_TRUE(std::holds_alternative<Opened>(opening));
  ASSERT_EQ(served.server.upgrades().size(), 1u);
  EXPECT_EQ(served.server.upgrades()[0].target, "/voice-live/realtime?api-version=2026-04-10&model=gpt-5.6-terra");
  EXPECT_EQ(served.server.upgrades()[0].authorization, "Bearer tok1");
  // Comparing the whole list also shows that nothing but the setup frame was sent.
  EXPECT_EQ(served.server.frames(0), std::vector<std::string>{ai::azure::live_wire::session_update("no", {"Zemly"})});
  // `true` asks the broker for a fresh token; Google's opening begins with `false` and takes a
  // cached one.
  EXPECT_EQ(tokens.ai_requests(), std::vector<bool>{true});
}

TEST(AzureLiveOpen, MissingEndpointAsksForNoToken) {
  SocketDial dial;
  Tokens tokens;
  ai::azure::Config config = azure_config();
  // No server is set up here, as the opening must give up before it asks for a token or dials.
  config.voice_live_endpoint.reset();
  EXPECT_NE(failure(ai::azure::live::open_session(dial, config, tokens, "en")).find("no Azure voice endpoint (voiceLive.endpoint)"),
            std::string::npos);
  EXPECT_TRUE(tokens.ai_requests().empty());
}

TEST(AzureLiveOpen, TokenRefusals) {
  SocketDial dial;
  struct Case {
    AccessDenied denied;
    std::string text;
  };
  // The broker refuses before any dial. The detail of an Offline refusal, "timed out", does not
  // show up in the user's text.
  for (const Case& c : {Case{{AccessDenied::Kind::Offline, "timed out"}, "Microsoft sign-in could not be reached"},
                        Case{{AccessDenied::Kind::NeedsSignIn, ""}, "Sign in again in Settings to use AI"},
                        Case{{AccessDenied::Kind::SignedOut, ""}, "Sign in in Settings to use AI"}}) {
    Tokens tokens({c.denied});
    EXPECT_EQ(failure(ai::azure::live::open_session(dial, azure_config(), tokens, "en")), c.text);
  }
}

TEST(AzureLiveOpen, RefusedUpgrades) {
  struct Case {
    std::vector<std::pair<std::uint16_t, std::string>> answers;
    std::string text;
    std::size_t tokens;
  };
  // A 401 is tried once more with another token, and the second answer decides: 401 then 403
  // reports missing access after 2 requests. Other statuses end the opening after 1. The error
  // code of the 400 is shown in brackets, that of the 503 is not, and a body that is no JSON, like
  // "oops", adds nothing.
  for (const Case& c : std::vector<Case>{
           {{{401, ""}, {401, ""}}, "Azure did not accept the sign-in. Sign in again in Settings", 2},
           {{{401, ""}, {403, ""}}, "No Azure AI access at voice.example.test", 2},
           {{{404, ""}}, "No Azure voice service at voice.example.test", 1},
           {{{429, ""}}, "Azure has too many new live sessions just now. Try again in a minute", 1},
           {{{503, R"({"error":{"code":"busy"}})"}}, "Azure answered 503", 1},
           {{{400, R"({"error":{"code":"content_filter"}})"}}, "Azure answered 400 (content_filter)", 1},
           {{{500, "oops"}}, "Azure answered 500", 1},
       }) {
    Served served(Vendor::Azure);
    for (const auto& [status, body] : c.answers) served.server.refuse_next(status, body);
    SocketDial dial;
    Tokens tokens;
    EXPECT_EQ(failure(ai::azure::live::open_session(dial, azure_config(), tokens, "en")), c.text);
    // One `true` per attempt: the retry asks for a fresh token just as the first try did.
    EXPECT_EQ(tokens.ai_requests(), std::vector<bool>(c.tokens, true));
  }
}

TEST(AzureLiveOpen, SetUpAnswers) {
  const std::string wrong_rate =
      R"({"type":"session.updated","session":{"input_audio_sampling_rate":24000,"turn_detection":null,)"
      R"("input_audio_transcription":{"model":"mai-transcribe-2"}}})";
  struct Case {
    std::vector<std::string> replies;
    std::string text;
  };
  // A session.created is skipped and the wait goes on, so the first case fails on the wrong rate
  // that follows it. "bad code" has a space and is left out of the text. With no replies at all
  // the opening runs into its time limit.
  for (const Case& c : std::vector<Case>{
           {{R"({"type":"session.created"})", wrong_rate}, "Azure refused the live connection (session)"},
           {{R"({"type":"error","error":{"code":"quota_exceeded"}})"}, "Azure refused the live connection (quota_exceeded)"},
           {{R"({"type":"error","error":{"code":"bad code"}})"}, "Azure refused the live connection"},
           {{}, "Azure did not answer in time"},
       }) {
    Served served(Vendor::Azure);
    served.server.set_setup_replies(c.replies);
    SocketDial dial;
    Tokens tokens;
    // The last of the three limits is the one for the setup answer; at 300 ms it ends the silent
    // case soon.
    EXPECT_EQ(failure(ai::azure::live::open_session(dial, azure_config(), tokens, "en", {5s, 5s, 300ms})), c.text);
  }
}

TEST(AzureLiveOpen, ClosesDuringTheSetUp) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::string text;
  };
  // Code 1008 is a policy close and counts as a refusal; 1011, or no code at all, reads as a lost
  // service. The reason "policy" is not shown in any of them.
  for (const Case& c : {Case{1008, "Azure refused the live connection"}, Case{1011, "Azure could not be reached"},
                        Case{std::nullopt, "Azure could not be reached"}}) {
    Served served(Vendor::Azure);
    served.server.set_setup_replies({});
    SocketDial dial;
    Tokens tokens;
    // The opening blocks until the setup is answered, so it runs on another thread while this one
    // closes the connection.
    auto opening = std::async(std::launch::async, [&] { return ai::azure::live::open_session(dial, azure_config(), tokens, "en"); });
    // Once the setup frame has arrived, the upgrade is over and the close must fall within the
    // wait for the answer.
    ASSERT_TRUE(served.server.wait_until([&] { return served.server.has_frames(0, 1); }));
    served.server.close(0, c.code, "policy");
    EXPECT_EQ(failure(opening.get()), c.text);
  }
}

TEST(GoogleLiveOpen, DialsTheRegionalServiceWithTheCachedTokenAndSetsUpTheSession) {
  Served served(Vendor::Google, kGoogleHost);
  // Refuses the cached token "old", which makes the opening ask for a fresh one and dial again.
  served.server.refuse_next(401, "");
  SocketDial dial;
  Tokens tokens({Issued{"old", "a@b.c", 1}, Issued{"new", "a@b.c", 1}});
  auto opening = ai::google::live::open_session(dial, google_config(), tokens, "zh");
  ASSERT_TRUE(std::holds_alternative<Opened>(opening));
  ASSERT_EQ(served.server.upgrades().size(), 2u);
  EXPECT_EQ(served.server.upgrades()[1].target, "/ws/google.cloud.aiplatform.v1beta1.LlmBidiService/BidiGenerateContent");
  EXPECT_EQ(served.server.upgrades()[0].authorization, "Bearer old");
  EXPECT_EQ(served.server.upgrades()[1].authorization, "Bearer new");
  EXPECT_EQ(tokens.ai_requests(), (std::vector<bool>{false, true}));
  // Refused upgrades are listed in upgrades() but do not count as connections here: the accepted
  // second dial is number 0.
  EXPECT_EQ(served.server.frames(0),
            std::vector<std::string>{ai::google::live_wire::setup_frame(
                "projects/p1/locations/eu/publishers/google/models/gemini-3.5-transcribe-live", "zh")});
}

TEST(GoogleLiveOpen, RefusedUpgrades) {
  const std::string scope = "Google Cloud access was not allowed — sign in again and allow it";
  struct Case {
    std::vector<std::pair<std::uint16_t, std::string>> answers;
    std::string text;
    bool marks;
  };
  // A 403 is split by its body: insufficient scopes lead to the request to allow access, and
  // anything else means no access to the project. The match ignores case, as INSUFFICIENT shows.
  // Unlike Azure's, a 429 has no text of its own, and the 500 shows the error's status field.
  for (const Case& c : std::vector<Case>{
           {{{401, ""}, {401, ""}}, "Google did not accept the sign-in. Sign in again in Settings", false},
           {{{403, R"({"error":{"message":"Request had INSUFFICIENT authentication scopes."}})"}}, scope, true},
           {{{403, R"({"error":{"message":"Permission denied"}})"}}, "No Vertex AI access on project p1", false},
           {{{404, ""}}, "Model not served in eu", false},
           {{{429, ""}}, "Google answered 429", false},
           {{{500, R"({"error":{"status":"INTERNAL"}})"}}, "Google answered 500 (INTERNAL)", false},
       }) {
    Served served(Vendor::Google, kGoogleHost);
    for (const auto& [status, body] : c.answers) served.server.refuse_next(status, body);
    SocketDial dial;
    Tokens tokens;
    EXPECT_EQ(failure(ai::google::live::open_session(dial, google_config(), tokens, "en")), c.text);
    // Just the missing scope is marked at the broker, with the same text the user gets; the other
    // refusals leave no mark.
    EXPECT_EQ(tokens.marks().size(), c.marks ? 1u : 0u) << c.text;
    if (c.marks) {
      EXPECT_EQ(tokens.marks()[0].second, scope);
    }
  }
}

TEST(GoogleLiveOpen, PolicyClosesDuringTheSetUp) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::string reason;
    std::string text;
  };
  // With code 1008 the reason chooses the text, and a code word such as RESOURCE_EXHAUSTED is
  // shown in brackets if no class fits. With 1011 the reason is not looked at, and the service
  // counts as not reached.
  for (const Case& c : std::vector<Case>{
           {1008, "Publisher model was not found", "The live model is not served in eu"},
           {1008, "quota RESOURCE_EXHAUSTED", "Google refused the live connection (RESOURCE_EXHAUSTED)"},
           {1008, "something odd", "Google refused the live connection"},
           {1008, "permission denied on project", "No Vertex AI access on project p1"},
           {1011, "internal", "Google could not be reached"},
       }) {
    Served served(Vendor::Google, kGoogleHost);
    served.server.set_setup_replies({});
    SocketDial dial;
    Tokens tokens;
    auto opening = std::async(std::launch::async, [&] { return ai::google::live::open_session(dial, google_config(), tokens, "en"); });
    // As in the Azure test, the close may come only after the setup frame, or it would not fall
    // within the setup.
    ASSERT_TRUE(served.server.wait_until([&] { return served.server.has_frames(0, 1); }));
    served.server.close(0, c.code, c.reason);
    EXPECT_EQ(failure(opening.get()), c.text);
  }
}

TEST(GoogleLiveOpen, OfflineSignInAndSilence) {
  SocketDial dial;
  Tokens offline({AccessDenied{AccessDenied::Kind::Offline, "down"}});
  // The sign-in being offline is reported as Google not being reached; this happens before the
  // server below exists.
  EXPECT_EQ(failure(ai::google::live::open_session(dial, google_config(), offline, "en")), "Google could not be reached");
  Served served(Vendor::Google, kGoogleHost);
  // The serverContent object hides the setupComplete beside it, so this frame is not taken as
  // ready and the opening waits until its 300 ms are over.
  served.server.set_setup_replies({R"({"serverContent":{"turnComplete":true},"setupComplete":{}})"});
  Tokens tokens;
  EXPECT_EQ(failure(ai::google::live::open_session(dial, google_config(), tokens, "en", {5s, 5s, 300ms})),
            "Google did not answer in time");
}

}  // namespace
