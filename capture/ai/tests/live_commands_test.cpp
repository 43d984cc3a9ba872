// The live transcription commands: their pure parts, and end to end through the router, the
// application's state and event bus, the real TLS dial and the fake realtime servers of both vendors.

#include "capture/ai/live_commands.h"

#include "capture/ai/state.h"
#include "capture/ai/live/tests/live_harness.h"
#include "capture/ai/live/tests/served.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"
#include "testing/fakes/token_source/fake_broker.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

namespace ai::commands {
namespace {

using namespace std::chrono_literals;
using live::Leg;
using live::LiveEvent;
using nlohmann::json;
using Kind = LiveEvent::Kind;
using Denied = login::access::AccessDenied;

// A parcel is 100 ms at 16,000 samples a second, so 1600 samples or 3200 bytes. The length must be
// a whole number of parcels, at least one and at most kLiveAudioMostParcels. The header is checked
// first: the row without a header also has a bad length, yet gets the header's error. Its case
// counts, so "You" is refused.
TEST(LiveAudioArgs, CheckTheHeaderThenTheLength) {
  constexpr char kLength[] = "Live audio must be whole 100 ms parcels of 16 kHz 16-bit sound, at most 5 s";
  struct Case {
    std::optional<std::string_view> header;
    std::size_t bytes;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"you", 3200, nullptr},
      {"them", 3200, nullptr},
      {"you", 3200 * kLiveAudioMostParcels, nullptr},
      {"You", 3200, "Live audio needs a leg header, you or them"},
      {std::nullopt, 3199, "Live audio needs a leg header, you or them"},
      {"you", 0, kLength},
      {"you", 3199, kLength},
      {"them", 3201, kLength},
      {"them", 6401, kLength},
      {"you", 3200 * (kLiveAudioMostParcels + 1), kLength},
  };
  for (const Case& c : cases) {
    auto args = live_audio_args(c.header, std::string(c.bytes, '\0'));
    EXPECT_EQ(args ? "" : args.error(), c.error ? c.error : "") << c.header.value_or("-") << " " << c.bytes;
  }
  // Little-endian signed pairs, parcel after parcel.
  std::string body(6400, '\0');
  // The bytes 34 12 read as 0x1234 and ff ff as -1. Bytes 3198 and 3199 are the last sample of the
  // first parcel, 0x8000 or -32768. Byte 3200 starts the second parcel with 2, and byte 6399 is
  // the high half of its last sample, 0x0100 or 256.
  body[0] = '\x34', body[1] = '\x12', body[2] = '\xff', body[3] = '\xff', body[3198] = '\x00', body[3199] = '\x80';
  body[3200] = '\x02', body[6399] = '\x01';
  auto args = live_audio_args("them", body);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->first, Leg::Them);
  ASSERT_EQ(args->second.size(), 2u);
  for (const auto& parcel : args->second) EXPECT_EQ(parcel.size(), 1600u);
  EXPECT_EQ(args->second[0][0], 0x1234);
  EXPECT_EQ(args->second[0][1], -1);
  EXPECT_EQ(args->second[0][1599], -32768);
  EXPECT_EQ(args->second[1][0], 2);
  EXPECT_EQ(args->second[1][1599], 256);
}

// Passing trouble gets advice to start again, and a missing right or model sends the user to the
// IT contact. Errors that already say what to do keep their own message. The vendors differ on a
// timeout: Google's becomes the advice to try again, Azure's stays as it is.
TEST(LiveStartMessage, GivesAdviceForRefusalsAndTheMessageOtherwise) {
  const std::string google_busy = "Google could not take the meeting right now. Try Start again.";
  const std::string google_setup = "Your company's Google setup does not let Zemly use AI. Ask your IT contact.";
  const std::string azure_setup = "Your company's Azure setup does not let Zemly use AI. Ask your IT contact.";
  const std::string azure_busy = "Azure could not take the meeting right now. Try Start again.";
  const std::pair<AiError, std::string> cases[] = {
      {{AiError::GoogleLiveRefused{"X"}}, google_busy},
      {{AiError::GoogleStatus{503, ""}}, google_busy},
      {{AiError::GoogleTimeout{}}, google_busy},
      {{AiError::GoogleUnreachable{}}, google_busy},
      {{AiError::NoVertexAccess{"p"}}, google_setup},
      {{AiError::ModelNotServed{}}, google_setup},
      {{AiError::LiveModelNotServed{}}, google_setup},
      {{AiError::Azure{azure::NoAccess{"h"}}}, azure_setup},
      {{AiError::Azure{azure::ChatModelMissing{"d"}}}, azure_setup},
      {{AiError::Azure{azure::NoVoiceService{"h"}}}, azure_setup},
      {{AiError::Azure{azure::Status{"", 500}}}, azure_busy},
      {{AiError::Azure{azure::LiveRefused{""}}}, azure_busy},
      {{AiError::Azure{azure::Timeout{}}}, "Azure did not answer in time"},
      {{AiError::Azure{azure::SignInUnreachable{}}}, "Microsoft sign-in could not be reached"},
      {{AiError::Token{Denied{Denied::Kind::NeedsSignIn, ""}}}, "Sign in again in Settings to use AI"},
      {{AiError::GoogleScope{}}, "Google Cloud access was not allowed — sign in again and allow it"},
      {{AiError::Message{"Live text needs one or two sides, each once"}}, "Live text needs one or two sides, each once"},
  };
  for (const auto& [error, answer] : cases) EXPECT_EQ(live_start_message(error), answer) << error.message();
}

// The payloads that must not count include text that is not JSON, an array at the top, a status
// that is not a string, and the right word under another key. None of them may throw, since the
// payload comes straight from an event.
TEST(IsSignedIn, OnlyTheStatusSignedIn) {
  EXPECT_TRUE(is_signed_in(R"({"supported":true,"status":"signedIn","name":null})"));
  for (const char* payload : {R"({"status":"needsSignIn"})", R"({"status":null})", R"({"name":"signedIn"})", "signedIn",
                              R"(["signedIn"])", R"({"status":["signedIn"]})"}) {
    EXPECT_FALSE(is_signed_in(payload)) << payload;
  }
}

struct VendorCase {
  // Ends the test's name and also stands in the expected sentences, so it has to be spelled as the
  // user sees it and hold letters and digits only.
  const char* name;
  fakes::realtime::Vendor vendor;
  // The host the fake server is set up for. Azure's setup text below names this same host in its
  // endpoints.
  const char* host;
  const char* ai_json;
  // The exact text of the Degraded event when a running session is lost.
  const char* lost;
};

const VendorCase kAzure{
    "Azure", fakes::realtime::Vendor::Azure, "acme.services.ai.azure.com",
    R"({"vendor":"azure","azure":{"endpoint":"https://acme.services.ai.azure.com","scope":"https://cognitiveservices.azure.com/.default","region":"swedencentral","voiceLive":{"endpoint":"wss://acme.services.ai.azure.com/voice-live/realtime"}}})",
    "Lost the connection to Azure. Trying again"};
const VendorCase kGoogle{"Google", fakes::realtime::Vendor::Google, "eu-aiplatform.googleapis.com",
                         R"({"vendor":"google","google":{"project":"p1"}})",
                         "Lost the connection to Google. Trying again"};

// The servers' upgrade requests are checked for this token.
login::access::Issued issued() { return {"token-1", "ada@example.com", 1}; }

// A tone that is speech (level far above 300), different for every seed.
live::Parcel tone(int seed) {
  // One 100 ms parcel. The samples run from -2000 to 1999 in steps of 37, and each seed shifts the
  // start by 101: seed 1 begins with -1899 and -1862. Parcels of different seeds therefore differ,
  // which shows up when one is lost or swapped.
  live::Parcel samples(1600);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<int>((i * 37 + seed * 101) % 4000) - 2000);
  }
  return samples;
}

// Drives the commands through a router as the web UI does, once for each vendor. What the commands
// emit and trace is collected in record_, and the tests wait on that record instead of sleeping.
class LiveCommands : public ::testing::TestWithParam<VendorCase> {
 protected:
  LiveCommands() {
    // The AI state has to be in place before use_setup, which looks it up in the application.
    app_.manage(std::make_shared<AiState>());
    use_setup(GetParam().ai_json);
    // Tests that need another sign-in outcome script the broker again before they start.
    broker_->script_ai({issued()});
    // Turns each event back into a LiveEvent, so tests can compare whole lists of them. The lambda
    // holds its own share of the record and does not depend on the fixture's `this`.
    app_.listen("ai:live", [record = record_](const webshell::Event& event) {
      json payload = json::parse(event.payload);
      EXPECT_EQ(event.target, std::optional<std::string_view>("main"));
      auto kinds = {Kind::Interim, Kind::Final, Kind::Degraded, Kind::Recovered, Kind::Closed};
      // The payload carries the kind by name, so the name is looked up among all the kinds the
      // tests expect; another name would record nothing.
      for (Kind kind : kinds) {
        if (payload["kind"] == live::name(kind)) {
          record->emit({*live::leg_named(payload["leg"].get<std::string>()), kind, payload["text"].get<std::string>()});
        }
      }
    });
  }

  // Ends a run that a test left going while the router, runtime and record are still alive. A stop
  // is answered even when nothing runs, so tests that have already stopped need no special case.
  ~LiveCommands() override { call("ai_live_stop", "{}"); }

  // The setup file the AI state keeps, as if read from the application-data folder.
  void use_setup(const std::string& text) {
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the next lines read it.
    std::ofstream(folder_ / "ai.json") << text;
    // Without this a second call in one test would get the first setup back from the cache.
    app_.state<AiState>().forget();
    // Read for its effect on the cache: the commands later ask for the setup by application, and
    // the kept result answers them before the real application-data folder is looked at.
    app_.state<AiState>().vendor_in(folder_.path());
  }

  // Makes the router's callback into a blocking call. The promise is shared because it cannot be
  // copied, while the callback has to be, and because the answer may come from another thread.
  webshell::Response send(webshell::Request request) {
    auto answer = std::make_shared<std::promise<webshell::Response>>();
    auto future = answer->get_future();
    router_.handle(std::move(request), [answer](webshell::Response response) { answer->set_value(std::move(response)); });
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << "no answer";
    return future.get();
  }
  // The answer's value, or its error text.
  json call(const char* command, const std::string& body) {
    webshell::Request request;
    request.command = command;
    request.body = body;
    request.window = "main";
    webshell::Response response = send(std::move(request));
    if (auto* error = std::get_if<webshell::Error>(&response)) return json{{"error", error->value}};
    // Converted to plain json, whose comparison ignores the order of keys, so expected objects can
    // be written in any order. A command without a result answers null, which is why successful
    // starts are compared with nullptr.
    return json(std::get<nlohmann::ordered_json>(response));
  }
  // A null `leg` sends no header at all. The samples go out as the raw bytes of the array, two for
  // each sample, so this relies on a little-endian machine.
  json audio(const char* leg, const live::Parcel& parcel) {
    webshell::Request request;
    request.command = "ai_live_audio";
    request.raw = true;
    if (leg != nullptr) request.headers["leg"] = leg;
    request.body.assign(reinterpret_cast<const char*>(parcel.data()), parcel.size() * 2);
    webshell::Response response = send(std::move(request));
    if (auto* error = std::get_if<webshell::Error>(&response)) return json{{"error", error->value}};
    return json(std::get<nlohmann::ordered_json>(response));
  }
  // Builds the request with every side in English; {"you"} gives
  // {"req":{"legs":[{"leg":"you","lang":"en"}]}}. Repeated and missing sides are passed on as they
  // are, for the tests of refused starts.
  json start(std::vector<const char*> legs) {
    json request{{"legs", json::array()}};
    for (const char* leg : legs) request["legs"].push_back({{"leg", leg}, {"lang", "en"}});
    return call("ai_live_start", json{{"req", request}}.dump());
  }

  // Five parcels of speech and four of silence (the fourth commits); what the fake's final must say.
  std::string speak(const char* leg, int seed) {
    // Collects everything pushed, silence included, because the fake server makes its caption from
    // all the samples it received. A lost, doubled or reordered parcel would then give another
    // caption than the one returned here. The nine parcels are 900 ms of sound.
    std::vector<std::int16_t> all;
    for (int i = 0; i < 9; ++i) {
      live::Parcel parcel = i < 5 ? tone(seed + i) : live::Parcel(1600, 0);
      all.insert(all.end(), parcel.begin(), parcel.end());
      EXPECT_EQ(audio(leg, parcel), nullptr);
    }
    return fakes::realtime::caption(all);
  }

  // The events of one kind in the order they came, for checks that should not depend on interim
  // captions in between.
  std::vector<LiveEvent> events_of(Kind kind) const {
    std::vector<LiveEvent> found;
    for (const LiveEvent& e : record_->events()) {
      if (e.kind == kind) found.push_back(e);
    }
    return found;
  }

  live_socket::testing::Served served_{GetParam().vendor, GetParam().host};
  ::zemly::testing::TempDir folder_{"zemly-live"};
  std::shared_ptr<fakes::token_source::FakeBroker> broker_ = std::make_shared<fakes::token_source::FakeBroker>();
  std::shared_ptr<live::testing::Record> record_ = std::make_shared<live::testing::Record>();
  // Held by the base so that a derived fixture can put a clock of its own here after the router
  // has been built.
  std::shared_ptr<live_owner::Clock> clock_ = std::make_shared<live_owner::SteadyClock>();  // read at each start
  webshell::Application application_;
  webshell::App app_ = application_.app();
  router::runtime::Runtime runtime_;
  // Declared last and so destroyed first, because its lambda uses the members above through
  // `this`. The dial and the event bus are the application's own; the tokens, the trace and the
  // clock belong to the test.
  router::Router router_{live_table([this](const webshell::App& app) {
                           return LiveOutside{broker_, std::make_shared<live_socket::SocketDial>(),
                                              std::make_shared<AppEmit>(app), record_->tracer(), clock_,
                                              live_open::Limits{5s, 5s, 5s}};
                         }),
                         router::Context{app_, &runtime_}};
};

// Both sides speak with seeds far apart, so a caption delivered to the wrong side would not match.
TEST_P(LiveCommands, FinalsCarryWhatWasPushedAndAStopClosesEachSideOnce) {
  ASSERT_EQ(start({"you", "them"}), nullptr);
  const std::string you = speak("you", 1);
  const std::string them = speak("them", 50);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, you}));
  ASSERT_TRUE(record_->wait_event({Leg::Them, Kind::Final, them}));
  for (const auto& upgrade : served_.server.upgrades()) EXPECT_EQ(upgrade.authorization, "Bearer token-1");

  // The report has one entry for each side that ran, and all its counts are zero after a run
  // without trouble.
  EXPECT_EQ(call("ai_live_stop", "{}"), json({{"notTranscribedSeconds", {{"you", 0.0}, {"them", 0.0}}},
                                              {"lateCaptions", {{"you", 0}, {"them", 0}}},
                                              {"longestLateSeconds", {{"you", 0.0}, {"them", 0.0}}}, {"heldUpSeconds", {{"you", 0.0}, {"them", 0.0}}}}));
  std::vector<LiveEvent> events = record_->events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events_of(Kind::Closed),
            (std::vector<LiveEvent>{{Leg::You, Kind::Closed, ""}, {Leg::Them, Kind::Closed, ""}}));
  // The two Closed events also have to be the last ones: nothing may be emitted for a side after
  // it has closed.
  EXPECT_EQ(events[events.size() - 2].kind, Kind::Closed);
  EXPECT_EQ(events.back().kind, Kind::Closed);
  EXPECT_TRUE(events_of(Kind::Degraded).empty());
  for (Leg leg : {Leg::You, Leg::Them}) {
    EXPECT_EQ(audio(live::name(leg).data(), tone(0)), json({{"error", "Live text is not running"}}));
  }
}

// The fake counts connections from 0 and the trace counts sessions from 1, so connection 0 is
// session 1.
TEST_P(LiveCommands, ALostSessionReconnectsAndRecovers) {
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  served_.server.close(0, 1011, "internal error");
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  // The whole list is compared: one Degraded and one Recovered, with no repeats and no Closed,
  // since the run itself goes on.
  EXPECT_EQ(record_->events(), (std::vector<LiveEvent>{{Leg::You, Kind::Degraded, GetParam().lost},
                                                      {Leg::You, Kind::Recovered, ""}}));
  // Speaks again to show that the new session really carries sound, beyond having been opened.
  const std::string caption = speak("you", 7);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, caption}));
  EXPECT_EQ(served_.server.connections(), 2u);
}

TEST_P(LiveCommands, ASideThatMustSignInWaitsForTheSignInStatus) {
  // The start's own token, the first session's, then the reconnect is refused.
  broker_->script_ai({issued(), issued(), Denied{Denied::Kind::NeedsSignIn, ""}, issued()});
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  served_.server.close(0, 1011, "internal error");
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Degraded, "Sign in again in Settings to use AI"}));

  // The first status must not end the wait and the second must. The reconnect then takes the
  // fourth scripted answer, which is a token.
  app_.emit("login:status", json{{"status", "needsSignIn"}});
  app_.emit("login:status", json{{"status", "signedIn"}});
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  EXPECT_TRUE(record_->has_line("you: the sign-in is back"));
  // The refused token never got as far as a connection, so the server saw just the first session
  // and the one after the sign-in.
  EXPECT_EQ(served_.server.connections(), 2u);
}

TEST_P(LiveCommands, AStopCutsTheReconnectUnderWay) {
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  // Held before the close, so the reconnect cannot get through before the stop arrives.
  served_.server.hold_upgrades(true);
  served_.server.close(0, 1011, "internal error");
  // The reconnect's upgrade request is in; its answer waits.
  ASSERT_TRUE(served_.server.wait_until([&] { return served_.server.upgrades().size() == 2; }));
  // The server is still holding its answer here, so a stop that waited for the dial would not come
  // back in time.
  EXPECT_EQ(call("ai_live_stop", "{}"),
            json({{"notTranscribedSeconds", {{"you", 0.0}}}, {"lateCaptions", {{"you", 0}}}, {"longestLateSeconds", {{"you", 0.0}}}, {"heldUpSeconds", {{"you", 0.0}}}}));
  served_.server.hold_upgrades(false);
  // The dial was cut at the stop: whatever the upgrade's answer meets now, no set-up follows it.
  ASSERT_TRUE(served_.server.wait_until([&] {
    // Any one of three outcomes ends the wait: the upgrade never became a connection, the
    // connection ended, or it sent a frame. The last is the failure that the check below catches;
    // it is listed so that such a run fails there and not by a timeout.
    const bool answered = served_.server.upgrades().at(1).answered;
    return answered && (served_.server.connections() == 1 || served_.server.ended(1) || served_.server.has_frames(1, 1));
  }));
  EXPECT_FALSE(served_.server.has_frames(1, 1));
}

// The running transcription is ended before the new request's sides are checked. So a start with
// "you" twice is refused and still closes both running sides, and audio is turned away afterwards.
TEST_P(LiveCommands, AFailedStartStillEndedTheRunningOne) {
  ASSERT_EQ(start({"you", "them"}), nullptr);
  EXPECT_EQ(start({"you", "you"}), json({{"error", "Live text needs one or two sides, each once"}}));
  EXPECT_EQ(events_of(Kind::Closed), (std::vector<LiveEvent>{{Leg::You, Kind::Closed, ""}, {Leg::Them, Kind::Closed, ""}}));
  EXPECT_EQ(start({}), json({{"error", "Live text needs one or two sides, each once"}}));
  EXPECT_EQ(audio("you", tone(0)), json({{"error", "Live text is not running"}}));
  EXPECT_TRUE(record_->has_line("start failed: Live text needs one or two sides, each once"));
}

TEST_P(LiveCommands, WhenOneSideCannotOpenTheOtherIsClosedAndNothingRuns) {
  // Refuses one upgrade, whichever side's comes first, so the test does not depend on the order in
  // which the two sides dial.
  served_.server.refuse_next(403, "");
  const char* advice = GetParam().vendor == fakes::realtime::Vendor::Azure
                           ? "Your company's Azure setup does not let Zemly use AI. Ask your IT contact."
                           : "Your company's Google setup does not let Zemly use AI. Ask your IT contact.";
  EXPECT_EQ(start({"you", "them"}), json({{"error", advice}}));
  // The side that did open must be hung up again, or the vendor would keep a session that nobody
  // uses.
  EXPECT_TRUE(served_.server.wait_until([&] { return served_.server.connections() == 1 && served_.server.ended(0); }));
  EXPECT_EQ(audio("you", tone(0)), json({{"error", "Live text is not running"}}));
  // A failed start is told in the command's answer alone; no event goes out for a run that never
  // began.
  EXPECT_TRUE(record_->events().empty());
}

// The same denial is worded by vendor, because Azure's tokens come from the Microsoft sign-in. The
// detail "no route to host" stays out of the answer, and no connection is tried without a token.
TEST_P(LiveCommands, AnUnreachableSignInServiceIsNamedForTheVendor) {
  broker_->script_ai({Denied{Denied::Kind::Offline, "no route to host"}});
  const char* expected = GetParam().vendor == fakes::realtime::Vendor::Azure ? "Microsoft sign-in could not be reached"
                                                                             : "Google could not be reached";
  EXPECT_EQ(start({"you"}), json({{"error", expected}}));
  EXPECT_EQ(served_.server.connections(), 0u);
}

// Each request passes the checks before the one it is meant to fail: raw body, then leg header,
// then length, then whether anything runs, then whether that side takes part. The first request
// has a valid header and still gets the raw-body error.
TEST_P(LiveCommands, AudioIsCheckedInOrder) {
  webshell::Request json_body;
  json_body.command = "ai_live_audio";
  json_body.body = "{}";
  json_body.headers["leg"] = "you";
  EXPECT_EQ(std::get<webshell::Error>(send(json_body)).value, "Live audio goes as raw bytes");
  EXPECT_EQ(audio(nullptr, tone(0)), json({{"error", "Live audio needs a leg header, you or them"}}));
  // The header has to match as a whole; a valid name with one more character is refused.
  EXPECT_EQ(audio("you\x01", tone(0)), json({{"error", "Live audio needs a leg header, you or them"}}));
  // 1599 samples are 3198 bytes, two short of a parcel.
  EXPECT_EQ(audio("you", live::Parcel(1599)),
            json({{"error", "Live audio must be whole 100 ms parcels of 16 kHz 16-bit sound, at most 5 s"}}));
  EXPECT_EQ(audio("you", tone(0)), json({{"error", "Live text is not running"}}));
  ASSERT_EQ(start({"them"}), nullptr);
  EXPECT_EQ(audio("you", tone(0)), json({{"error", "That side is not being transcribed"}}));
  EXPECT_EQ(audio("them", tone(0)), nullptr);
  // Parcels that waited go in one call, and each reaches the vendor.
  live::Parcel two = tone(1);
  const live::Parcel second = tone(2);
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(audio("them", two), nullptr);
  // One parcel and then two make 4800 samples. The refused parcels above must not add to the
  // count.
  EXPECT_TRUE(served_.server.wait_until([&] { return served_.server.samples_received() == 3 * 1600; }))
      << served_.server.samples_received();
}

// Runs every test of the fixture once for each vendor and ends the test's name with Azure or
// Google.
INSTANTIATE_TEST_SUITE_P(Vendors, LiveCommands, ::testing::Values(kAzure, kGoogle),
                         [](const auto& info) { return std::string(info.param.name); });

// A class of its own, so its test can be instantiated for Google alone: goAway is a message of
// Google's protocol.
class GoogleLive : public LiveCommands {};

// The server announces its end while the session still works. The next session opens, the old
// connection is ended, and later speech gets its caption, all without the user being told of
// trouble.
TEST_P(GoogleLive, AGoAwayRotatesWithoutDegrading) {
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  served_.server.send(0, R"({"goAway":{"timeLeft":"10s"}})");
  ASSERT_TRUE(record_->wait_line("you: session 2 open"));
  EXPECT_TRUE(record_->has_line("you: rotation (GoAway)"));
  EXPECT_TRUE(served_.server.wait_until([&] { return served_.server.ended(0); }));
  const std::string caption = speak("you", 3);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, caption}));
  EXPECT_TRUE(events_of(Kind::Degraded).empty());
}

INSTANTIATE_TEST_SUITE_P(Google, GoogleLive, ::testing::Values(kGoogle),
                         [](const auto& info) { return std::string(info.param.name); });

// Sessions that end after they have lived long enough for a clean end to count: the owner's time
// moves only when the test says.
class OldSessions : public LiveCommands {
 protected:
  // Works although the router already exists, because the router's lambda reads clock_ when a
  // start comes in.
  OldSessions() { clock_ = virtual_clock_; }

  // Pushes a quiet parcel of each of `legs` every 100 ms until the end of the test.
  void keep_talking(std::vector<const char*> legs = {"you"}) {
    // Sends silence in real time while the owner's clock stands still, so sound flows without
    // ageing the session. The answers are not checked, since the talker may run on while a test
    // changes the session underneath it.
    talker_ = std::jthread([this, legs](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (const char* leg : legs) audio(leg, live::Parcel(1600, 0));
        std::this_thread::sleep_for(100ms);
      }
    });
  }

  std::shared_ptr<live::testing::VirtualClock> virtual_clock_ = std::make_shared<live::testing::VirtualClock>();
  // Declared last, so it is stopped and joined before the other members go and before the base
  // destructor sends its stop.
  std::jthread talker_;
};

// Ends six sessions in a row, with the close codes 1000 and 1001 in turn; both count as orderly.
TEST_P(OldSessions, AnOrderlyCloseWhileAudioFlowsReconnectsAtOnceWithoutDegrading) {
  ASSERT_EQ(start({"you"}), nullptr);
  keep_talking();
  constexpr std::size_t kRounds = 6;
  for (std::size_t round = 0; round < kRounds; ++round) {
    const std::string session = "you: session " + std::to_string(round + 1);
    ASSERT_TRUE(record_->wait_line(session + " open"));
    ASSERT_TRUE(served_.server.wait_until([&] { return served_.server.has_frames(round, 3); }));  // audio flows
    // Ages the session by 6 s first, since an end counts as clean only for a session that has
    // lived long enough.
    virtual_clock_->advance(6s);
    served_.server.close(round, round % 2 == 0 ? 1000 : 1001, "bye");
    ASSERT_TRUE(record_->wait_line(session + " ended (Clean)")) << round;
  }
  ASSERT_TRUE(record_->wait_line("you: session " + std::to_string(kRounds + 1) + " open"));
  // Assigning an empty thread stops the talker and waits for it, so no more audio is on its way
  // during the final checks.
  talker_ = {};
  EXPECT_TRUE(events_of(Kind::Degraded).empty());
  auto lines = record_->lines();
  // Exactly one reconnect without delay for each round: repeated clean ends must not make the wait
  // grow.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "you: reconnect in 0 ms"), static_cast<long>(kRounds));
}

TEST_P(OldSessions, AVendorKeepingTcpOpenAfterTheCloseCostsNoSound) {
  // The server sends its close but leaves the TCP connection open. An owner that waited for the
  // connection to go down would let sound pile up meanwhile.
  served_.server.hold_tcp_after_close(true);
  ASSERT_EQ(start({"you", "them"}), nullptr);
  keep_talking({"you", "them"});
  // Waits for both connections without assuming which side has which number.
  for (std::size_t connection : {0, 1}) {
    ASSERT_TRUE(served_.server.wait_until([&] { return served_.server.has_frames(connection, 3); }));  // audio flows
  }
  virtual_clock_->advance(6s);
  served_.server.close(0, 1000, "bye");
  served_.server.close(1, 1000, "bye");
  for (const std::string leg : {"you: ", "them: "}) {
    ASSERT_TRUE(record_->wait_line(leg + "session 1 ended (Clean)"));
    ASSERT_TRUE(record_->wait_line(leg + "session 2 open"));
    // This trace line would mean that sound was thrown away during the change of session.
    EXPECT_FALSE(record_->has_line(leg + "sound waited longer than 10 s: dropping the oldest"));
  }
  talker_ = {};
  EXPECT_TRUE(events_of(Kind::Degraded).empty());
}

// The session is 8 s old and would count as clean had it closed in order. A cut in the middle of a
// frame has no close handshake, so it has to be Failed and shown to the user once.
TEST_P(OldSessions, AConnectionCutMidFrameIsALostConnection) {
  ASSERT_EQ(start({"you"}), nullptr);
  keep_talking();
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  ASSERT_TRUE(served_.server.wait_until([&] { return served_.server.has_frames(0, 3); }));
  virtual_clock_->advance(8s);
  served_.server.drop_mid_frame(0);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  EXPECT_TRUE(record_->has_line("you: session 1 ended (Failed)"));
  EXPECT_EQ(events_of(Kind::Degraded), (std::vector<LiveEvent>{{Leg::You, Kind::Degraded, GetParam().lost}}));
}

INSTANTIATE_TEST_SUITE_P(Vendors, OldSessions, ::testing::Values(kAzure, kGoogle),
                         [](const auto& info) { return std::string(info.param.name); });

// A network that cuts the session and refuses connects, in the owner's time.
class Outages : public OldSessions {
 protected:
  // Lets every reconnect the owner schedules come due, until `failed` connects have failed.
  void fail_connects(std::size_t failed) {
    // Counts by prefix, because the lines go on with text that varies, such as the delay.
    auto count = [](const std::vector<std::string>& lines, std::string_view start) {
      return static_cast<std::size_t>(
          std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); }));
    };
    for (std::size_t n = 1; n <= failed; ++n) {
      // The death's reconnect, then one after each failed connect.
      ASSERT_TRUE(record_->wait([&](const auto& lines, const auto&) {
        return count(lines, "you: connect failed") >= n && count(lines, "you: reconnect in ") >= n + 1;
      })) << n;
      // Time moves only after the next reconnect has been scheduled. Moved earlier, the step would
      // pass before there was a timer to come due, and the test would hang.
      advance_to_reconnect();
    }
  }
  // Moves the owner's time by the delay of the last reconnect it scheduled.
  void advance_to_reconnect() {
    auto lines = record_->lines();
    // Searches from the end, since each earlier reconnect left a line of the same form.
    auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.starts_with("you: reconnect in "); });
    ASSERT_NE(last, lines.rend());
    // For "you: reconnect in 8000 ms" the rest is "8000 ms", and the number is read up to the
    // space.
    auto delay = std::chrono::milliseconds(std::stoll(last->substr(std::string_view("you: reconnect in ").size())));
    waited_ += delay;
    virtual_clock_->advance(delay);
  }
  // Has to match the application's sentence word for word, with the vendor's name in it.
  std::string paused() const {
    return std::string("Captions are paused until the connection to ") + GetParam().name + " is back. The recording goes on";
  }

  std::chrono::milliseconds waited_{0};
};

TEST_P(Outages, CaptionsPauseForAsLongAsConnectsFailAndComeBackWithTheConnection) {
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  // Set before the drop, so that even the immediate first reconnect fails.
  served_.server.set_outage(true);
  served_.server.drop(0);
  ASSERT_TRUE(record_->wait_line("you: session 1 ended (Failed)"));
  // 12 s of speech while nothing takes it: the owner holds the last 10 s for the next session.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(audio("you", tone(i)), nullptr);
  // Failed connects over more than 45 s of the meeting, far past where reconnecting once gave up.
  fail_connects(10);
  EXPECT_GE(waited_, 45s);
  // Ten failed connects give just two messages: the loss, and later the pause. Repeated failures
  // must not repeat the message.
  EXPECT_EQ(events_of(Kind::Degraded), (std::vector<LiveEvent>{{Leg::You, Kind::Degraded, GetParam().lost},
                                                              {Leg::You, Kind::Degraded, paused()}}));
  EXPECT_TRUE(record_->has_line("you: reconnect in 8000 ms"));

  served_.server.set_outage(false);
  // The tenth failure has scheduled one more reconnect, which comes due now that the server
  // accepts connections.
  advance_to_reconnect();
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  // The held 10 s go to the new session first, then what is said now.
  ASSERT_TRUE(served_.server.wait_until([&] { return served_.server.samples_received(1) == 100 * 1600; }));
  // Spoken only after the held sound has been counted, as these parcels would otherwise be added
  // to the 160,000 samples.
  const std::string caption = speak("you", 9);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, caption}));
  // The 2 s the hold could not keep were never transcribed; what it kept went to the new session.
  EXPECT_EQ(call("ai_live_stop", "{}"),
            json({{"notTranscribedSeconds", {{"you", 2.0}}}, {"lateCaptions", {{"you", 0}}}, {"longestLateSeconds", {{"you", 0.0}}}, {"heldUpSeconds", {{"you", 0.0}}}}));
  EXPECT_TRUE(record_->has_line("you: not transcribed: 2000 ms of sound"));
}

TEST_P(Outages, ACredentialRefusalWaitsForTheSignInInsteadOfRetrying) {
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  // The reconnect's upgrade is refused twice (the second time with a fresh token).
  served_.server.refuse_next(401, "");
  served_.server.refuse_next(401, "");
  served_.server.close(0, 1011, "internal error");
  const std::string refused = std::string(GetParam().name) + " did not accept the sign-in. Sign in again in Settings";
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Degraded, refused}));
  EXPECT_TRUE(record_->has_line("you: waiting for the sign-in: " + refused));
  // Any retry on a timer would come due within this minute. The four upgrades counted below are
  // the first session, the two refusals and the one after the sign-in.
  virtual_clock_->advance(60s);
  app_.emit("login:status", json{{"status", "signedIn"}});
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  // No connect was tried between the refusal and the sign-in.
  EXPECT_EQ(served_.server.upgrades().size(), 4u);
}

TEST_P(Outages, ACaptionTheVendorHoldsUpShowsTheSideLateAndTheStopCountsIt) {
  // With the fake's own captions off, the test decides how late the caption is. The text that
  // speak() returns is not used here, since the server will not send it.
  served_.server.set_captions(false);  // the test answers the commit itself
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  speak("you", 4);
  // Lateness is measured from the commit, so the clock may move only once the commit is in the
  // trace.
  ASSERT_TRUE(record_->wait_line("you: flush (Silence)"));
  virtual_clock_->advance(11s);
  const std::string late = std::string("Captions from ") + GetParam().name + " are late: the connection is slow";
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Degraded, late}));

  const bool google = GetParam().vendor == fakes::realtime::Vendor::Google;
  // The same caption in each vendor's own message format.
  served_.server.send(0, google ? R"({"serverContent":{"inputTranscription":{"text":"late words"}}})"
                                : R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"late words"})");
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Recovered, ""}));
  EXPECT_TRUE(record_->has_line("you: caption came 11000 ms after its commit"));
  // One late caption, 11 s after its commit. It did arrive, so none of the sound counts as not
  // transcribed.
  EXPECT_EQ(call("ai_live_stop", "{}"),
            json({{"notTranscribedSeconds", {{"you", 0.0}}}, {"lateCaptions", {{"you", 1}}}, {"longestLateSeconds", {{"you", 11.0}}}, {"heldUpSeconds", {{"you", 0.0}}}}));
}

TEST_P(Outages, SoundAConnectionWithNothingFlowingNeverAnsweredIsNotTranscribed) {
  ASSERT_EQ(start({"you"}), nullptr);
  ASSERT_TRUE(record_->wait_line("you: session 1 open"));
  // This first utterance is answered, so it must not be part of the sound reported as lost at the
  // end.
  const std::string heard = speak("you", 1);
  ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, heard}));
  // Nothing flows any more and nothing is reset: the vendor takes in no more sound and answers nothing.
  served_.server.stop_reading(0);
  speak("you", 2);
  // Puts 20 s between the two unanswered utterances. With the 11 s below it makes the 31,000 ms
  // without a message, while the last speech is 11,000 ms old.
  virtual_clock_->advance(20s);
  speak("you", 3);
  // Three commits: the answered utterance and the two that get no answer. The clock must not move
  // on before the last of them is made.
  ASSERT_TRUE(record_->wait([](const auto& lines, const auto&) {
    return std::count(lines.begin(), lines.end(), "you: flush (Silence)") == 3;
  }));
  // The watchdog gives the session up and opens the next; the stalled one is kept 5 s for the finals
  // it owes, which never come: its 1.8 s of speech is told as lost.
  virtual_clock_->advance(11s);
  ASSERT_TRUE(record_->wait_line("you: restart: no message for 31000 ms, speech 11000 ms ago"));
  ASSERT_TRUE(record_->wait_line("you: session 2 open"));
  virtual_clock_->advance(5s);
  ASSERT_TRUE(record_->wait_line("you: session 1 closed after the restart: 1800 ms of sound sent were never answered"));
  // Two unanswered utterances of 900 ms each make the 1.8 s. They are counted as lost, not as
  // late.
  EXPECT_EQ(call("ai_live_stop", "{}"), json({{"notTranscribedSeconds", {{"you", 1.8}}},
                                              {"lateCaptions", {{"you", 0}}},
                                              {"longestLateSeconds", {{"you", 0.0}}},
                                              {"heldUpSeconds", {{"you", 0.0}}}}));
}

TEST_P(Outages, EveryDropOfAConnectionThatCarriedCaptionsIsRetriedAtOnce) {
  auto count = [](const std::vector<std::string>& lines, std::string_view start) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); }));
  };
  // The retries come one after another with no wait between a refused connect and the next retry,
  // so a busy test thread may first look when more than the one it waits for is there.
  auto retry = [this](std::size_t nth) {
    // Returns the nth reconnect line, or an empty text when there are fewer, which then fails the
    // comparison.
    std::size_t seen = 0;
    for (const std::string& line : record_->lines()) {
      if (line.starts_with("you: reconnect in ") && ++seen == nth) return line;
    }
    return std::string();
  };
  ASSERT_EQ(start({"you"}), nullptr);
  // Each drop leaves two reconnect lines: 0 ms right after the loss and 1000 ms after the refused
  // connect. For the second drop these are the third and fourth lines, hence the indexes built
  // from 2 * drop.
  for (std::size_t drop = 0; drop < 3; ++drop) {
    const std::string session = "you: session " + std::to_string(drop + 1);
    ASSERT_TRUE(record_->wait_line(session + " open"));
    const std::string caption = speak("you", static_cast<int>(drop) * 10);
    // The caption has to arrive before the drop, because a session that carried captions is what
    // earns the immediate retry.
    ASSERT_TRUE(record_->wait_event({Leg::You, Kind::Final, caption}));
    // A short drop: the connection is cut, and connects are refused until the test lets one through.
    virtual_clock_->advance(2s);
    served_.server.set_outage(true);
    served_.server.drop(drop);
    ASSERT_TRUE(record_->wait_line(session + " ended (Failed)"));
    ASSERT_TRUE(record_->wait([&](const auto& lines, const auto&) { return count(lines, "you: reconnect in ") >= 2 * drop + 1; }));
    // However many drops came before, the first retry goes at once: the side is back with the network.
    ASSERT_EQ(retry(2 * drop + 1), "you: reconnect in 0 ms") << "drop " << drop;
    // Exact counts hold here, since the clock stands still and the 1000 ms retry cannot come due
    // by itself.
    ASSERT_TRUE(record_->wait([&](const auto& lines, const auto&) {
      return count(lines, "you: connect failed") == drop + 1 && count(lines, "you: reconnect in ") == 2 * drop + 2;
    }));
    EXPECT_EQ(retry(2 * drop + 2), "you: reconnect in 1000 ms");
    // The outage is lifted before time moves, so this retry gets through and opens the next
    // session.
    served_.server.set_outage(false);
    advance_to_reconnect();
  }
  ASSERT_TRUE(record_->wait_line("you: session 4 open"));
}

INSTANTIATE_TEST_SUITE_P(Vendors, Outages, ::testing::Values(kAzure, kGoogle),
                         [](const auto& info) { return std::string(info.param.name); });

// A class of its own, because this test replaces the vendor's setup and needs to run just once.
class HostedAccount : public LiveCommands {};

TEST_P(HostedAccount, DoesItsAiOnTheAccountServer) {
  // Overrides the setup the fixture wrote; the built-in default names no company vendor, so the
  // start is refused before any dial.
  use_setup(config::kBuiltInDefault);
  EXPECT_EQ(start({"you"}), json({{"error", "A Zemly account does its AI on the account's server"}}));
  EXPECT_TRUE(record_->has_line("start failed: A Zemly account does its AI on the account's server"));
}

// The parameter merely satisfies the fixture; its setup is gone by the time the start is sent.
INSTANTIATE_TEST_SUITE_P(Default, HostedAccount, ::testing::Values(kAzure),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ai::commands
