/*
 * Drives the capture helper through a fake audio backend and checks the backend steps it takes,
 * the events it writes and the PCM it puts out. The fake records each step by name and keeps the
 * callbacks it is given; the tests then call those callbacks themselves, in the place of a sound
 * server. Before these come tests of the option line and of the event lines, which need no
 * backend. Events also arrive from a timer's thread, so they are gathered under a lock, and level
 * events are left out unless a test asks for them.
 */
#include "capture-helper/helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

#include "capture-helper/events.h"
#include "capture-helper/options.h"

namespace capture_helper {
namespace {

using ::testing::ElementsAre;

TEST(Options, DecodesTheLineOrFallsBackToDefaults) {
  // The default has the microphone on: the cases that name only a device expect true for it.
  const options::Options defaults;
  struct Case {
    const char* line;
    options::Options expected;
  };
  // The line is taken as a whole: one field of the wrong type discards the others too, so
  // {"includeMic":false,"micDeviceUID":7} gives the defaults and not a switched-off microphone. A
  // null counts as absent, and unknown fields are passed over.
  const std::vector<Case> cases = {
      {R"({"includeMic":false})", {false, std::nullopt}},
      {R"({"includeMic":true,"sides":true})", {true, std::nullopt, true}},
      {R"({"sides":"yes"})", defaults},
      {R"({"includeMic":true,"micDeviceUID":"mic-1"})", {true, "mic-1"}},
      {R"({"micDeviceUID":"mic-1","other":[1,2]})", {true, "mic-1"}},
      {R"({"includeMic":null,"micDeviceUID":null})", defaults},
      {R"({})", defaults},
      {"", defaults},
      {"not json", defaults},
      {R"({"includeMic":"false"})", defaults},
      {R"({"includeMic":false,"micDeviceUID":7})", defaults},
      {R"([{"includeMic":false}])", defaults},
      {R"({"includeMic":false)", defaults},
      {"false", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(options::parse(c.line), c.expected) << c.line;
}

TEST(Events, AreCompactLinesWithTheirFields) {
  using events::to_line;
  EXPECT_EQ(to_line(events::started()), "{\"event\":\"started\"}\n");
  EXPECT_EQ(to_line(events::error("no-mic")), "{\"event\":\"error\",\"reason\":\"no-mic\"}\n");
  EXPECT_EQ(to_line(events::stopped()), "{\"event\":\"stopped\"}\n");

  events::LevelsLine buffer;
  // The line is built in the caller's buffer, which can be used again for the next one.
  EXPECT_EQ(events::levels_line(0.25f, buffer), "{\"event\":\"levels\",\"peak\":0.25}\n");

  // The second argument is the rate the helper works with; it goes out as assumedRate beside the
  // tap's actual rate.
  const auto moved = events::device_changed({backend::OutputDevice{"s44", 44100.0}, 44100.0}, 48000.0);
  EXPECT_EQ(moved, (nlohmann::json{{"event", "device_changed"}, {"outputUID", "s44"}, {"outputRate", 44100.0},
                                   {"tapRate", 44100.0}, {"assumedRate", 48000.0}}));
  // Without an output device the fields stay present, with "?" and 0 in place of its name and
  // rate.
  const auto gone = events::device_changed({std::nullopt, 48000.0}, 16000.0);
  EXPECT_EQ(gone["outputUID"], "?");
  EXPECT_EQ(gone["outputRate"], 0.0);
  EXPECT_EQ(events::rate_changed(44100.0, 48000.0),
            (nlohmann::json{{"event", "rate_changed"}, {"tapRate", 44100.0}, {"assumedRate", 48000.0}}));

  // Text that is not UTF-8 cannot be serialised: that event is dropped, the writer goes on.
  EXPECT_FALSE(to_line(events::device_changed({backend::OutputDevice{"bad\xff", 1.0}, 1.0}, 1.0)));
  std::vector<std::string> lines;
  events::EventWriter writer([&](std::string_view line) { lines.emplace_back(line); });
  // The byte 0xff cannot occur in UTF-8. The writer must survive this event, so the valid one
  // after it is the single line that arrives.
  writer.emit(events::device_changed({backend::OutputDevice{"bad\xff", 1.0}, 1.0}, 1.0));
  writer.emit(events::stopped());
  EXPECT_THAT(lines, ElementsAre("{\"event\":\"stopped\"}\n"));
}

TEST(Events, TheLevelsLineIsTheOneTheJsonWriterGives) {
  // The general JSON writer is the reference; levels_line has to match it byte for byte.
  const auto written = [](float peak) { return *events::to_line({{"event", "levels"}, {"peak", peak}}); };
  using Limits = std::numeric_limits<float>;
  // Picked for changes of notation: signed zero, exponents, the ends of the float range, and
  // infinity and NaN, which the JSON writer puts out as null.
  const std::vector<float> peaks = {0.0f,    -0.0f,   1.0f,   0.2f,   0.4f,          0.8f,           2.0f,
                                    1e-5f,   3e-4f,   1e7f,   1e20f,  Limits::min(), Limits::denorm_min(),
                                    Limits::max(), Limits::infinity(), Limits::quiet_NaN()};
  events::LevelsLine buffer;
  for (const float peak : peaks) EXPECT_EQ(events::levels_line(peak, buffer), written(peak)) << peak;
  // A spread over every size a peak can have, from the smallest float to beyond full scale.
  for (std::uint32_t bits = 0; bits < std::bit_cast<std::uint32_t>(4.0f); bits += 49157) {
    const auto peak = std::bit_cast<float>(bits);
    ASSERT_EQ(events::levels_line(peak, buffer), written(peak)) << peak;
  }
}

// Records the steps the helper asks for and fails the one named in `fail`.
class FakeBackend final : public backend::AudioBackend {
 public:
  // Compared with the full recorded name, so a failing microphone search is "find_mic:" followed
  // by the uid asked for.
  std::string fail;
  double tap = 48000.0;
  double mic = 44100.0;
  std::vector<std::string> calls;
  // The helper's sound callbacks, kept so that a test can hand in blocks as the audio system
  // would.
  backend::IoBlock tap_block;
  backend::IoBlock mic_block;
  backend::OutputBlock other_outputs_block;
  // The helper's handlers for changes; a test calls one to play the change. Each is empty until
  // the helper asks for that watch.
  std::function<void(const backend::OutputChange&)> on_output;
  std::function<void(double)> on_rate;
  std::function<void(bool)> on_mute;
  std::function<void(const std::optional<backend::MicSource>&)> on_mic;
  std::function<void(bool)> on_server;

  bool step(const std::string& name) {
    // Recorded before the comparison, so a failing step is the last entry in the list.
    calls.push_back(name);
    return name != fail;
  }
  bool create_tap() override { return step("create_tap"); }
  bool create_aggregate() override { return step("create_aggregate"); }
  double tap_rate() override { return tap; }
  std::optional<double> find_mic(const std::optional<std::string>& uid) override {
    // The uid becomes part of the name, which lets a test see which microphone was asked for;
    // without one the name ends at the colon.
    if (!step("find_mic:" + uid.value_or(""))) return std::nullopt;
    return mic;
  }
  bool create_tap_io(backend::IoBlock block) override {
    tap_block = std::move(block);
    return step("create_tap_io");
  }
  bool start_tap() override { return step("start_tap"); }
  void tap_other_outputs(backend::OutputBlock block) override {
    other_outputs_block = std::move(block);
    // The result is dropped here and in the other void steps: they cannot report a failure, so
    // naming one in `fail` changes nothing.
    step("tap_other_outputs");
  }
  bool create_mic_io(backend::IoBlock block) override {
    mic_block = std::move(block);
    return step("create_mic_io");
  }
  bool start_mic() override { return step("start_mic"); }
  void start_keep_alive(backend::KeepAlive kind) override {
    // The kind goes into the name because the tests tell a tone from silence by it.
    step(kind == backend::KeepAlive::Tone ? "start_keep_alive:tone" : "start_keep_alive:silence");
  }
  void watch_default_output(std::function<void(const backend::OutputChange&)> handler) override {
    on_output = std::move(handler);
    step("watch_default_output");
  }
  void watch_tap_rate(std::function<void(double)> handler) override {
    on_rate = std::move(handler);
    step("watch_tap_rate");
  }
  void watch_mic_mute(std::function<void(bool)> handler) override {
    on_mute = std::move(handler);
    step("watch_mic_mute");
  }
  void watch_mic(std::function<void(const std::optional<backend::MicSource>&)> handler) override {
    on_mic = std::move(handler);
    step("watch_mic");
  }
  void watch_server(std::function<void(bool)> handler) override {
    on_server = std::move(handler);
    step("watch_server");
  }
  void remove_listeners() override { step("remove_listeners"); }
  void stop_mic() override { step("stop_mic"); }
  void stop_tap() override { step("stop_tap"); }
  void stop_keep_alive() override { step("stop_keep_alive"); }
  void destroy() override { step("destroy"); }
};

// A helper over the fake backend, with its events and PCM kept in memory.
// The level timer writes from its own thread, so the events are read under a lock.
class FakeRun {
  // First, so that they outlive the helper: its level timer writes until the helper is gone.
  std::mutex lock;
  // Written from the timer's thread as well as the test's, so it is touched only while `lock` is
  // held.
  std::vector<nlohmann::json> received;

 public:
  FakeBackend backend;
  std::vector<std::int16_t> pcm;
  // Each line is parsed back, so a test compares fields and not text, and a line that is not JSON
  // raises an exception.
  events::EventWriter writer{[this](std::string_view line) {
    const std::lock_guard guard(lock);
    received.push_back(nlohmann::json::parse(line));
  }};
  // Declared last and therefore destroyed first, while the backend, the writer and the PCM vector
  // it was given still exist.
  helper::Helper helper{backend, writer, [this](std::span<const std::int16_t> block) {
                          pcm.insert(pcm.end(), block.begin(), block.end());
                        }};

  // Returns a copy, so a test can look through it while the timer goes on writing. Level events
  // depend on timing and would upset exact comparisons, hence their omission by default.
  std::vector<nlohmann::json> events(bool with_levels = false) {
    const std::lock_guard guard(lock);
    std::vector<nlohmann::json> out;
    std::copy_if(received.begin(), received.end(), std::back_inserter(out),
                 [&](const nlohmann::json& e) { return with_levels || e["event"] != "levels"; });
    return out;
  }
  // Takes the lock through events(); it must not hold it itself, as std::mutex cannot be locked
  // twice by one thread.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event["event"]);
    return out;
  }
};

// Hands over one interleaved buffer: 960 samples in 2 channels are 480 frames. The buffer is a
// local that points into `samples`, so both are valid just for the length of the call.
void feed(const backend::IoBlock& block, std::uint32_t channels, const std::vector<float>& samples,
          backend::Clock::time_point taken = backend::Clock::now()) {
  const audio::Buffer buffer{channels, samples.data(), samples.size() * sizeof(float)};
  block(audio::BufferList(&buffer, 1), backend::Taken{taken});
}

TEST(HelperStart, EachFailingStepGivesItsReasonAndNothingElse) {
  struct Case {
    bool include_mic;
    const char* step;
    const char* reason;
  };
  // The cases without a microphone name steps that both modes share; the microphone's own steps do
  // not run there, so they could not fail.
  const std::vector<Case> cases = {
      {true, "create_tap", "create-tap"},          {true, "create_aggregate", "create-aggregate"},
      {true, "find_mic:", "no-mic"},               {true, "create_tap_io", "create-tap-ioproc"},
      {true, "start_tap", "start-tap"},            {true, "create_mic_io", "create-mic-ioproc"},
      {true, "start_mic", "start-mic"},            {false, "create_tap_io", "create-tap-ioproc"},
      {false, "start_tap", "start-tap"},
  };
  for (const auto& c : cases) {
    FakeRun run;
    run.backend.fail = c.step;
    // start returns the reason for a failure and nothing on success, which is why other tests use
    // ASSERT_FALSE on it.
    EXPECT_EQ(run.helper.start({c.include_mic, std::nullopt}), std::optional<std::string_view>(c.reason)) << c.step;
    // Level events are included here, to show that a failed start leaves no timer writing them.
    EXPECT_THAT(run.events(true), ElementsAre(nlohmann::json{{"event", "error"}, {"reason", c.reason}})) << c.step;
    EXPECT_EQ(run.backend.calls.back(), c.step) << "nothing runs after the failing step";
  }

  FakeRun bad_rate;
  // Every backend step succeeds in this run; it is the rate of 0 that the converter refuses.
  bad_rate.backend.tap = 0.0;
  EXPECT_EQ(bad_rate.helper.start({false, std::nullopt}), std::optional<std::string_view>("converter"));
}

TEST(HelperStart, RunsTheStepsInOrderWithAndWithoutMicrophone) {
  FakeRun with_mic;
  ASSERT_FALSE(with_mic.helper.start({true, "mic-7"}));
  EXPECT_THAT(with_mic.backend.calls,
              ElementsAre("create_tap", "create_aggregate", "find_mic:mic-7", "create_tap_io", "start_tap",
                          "create_mic_io", "start_mic", "start_keep_alive:tone", "watch_default_output", "watch_tap_rate",
                          "watch_mic", "watch_server"));
  EXPECT_THAT(with_mic.names(), ElementsAre("started"));

  FakeRun tap_only;
  // A device is named but the microphone is off: no find_mic may appear, and neither may the
  // keep-alive or the watch on the microphone.
  ASSERT_FALSE(tap_only.helper.start({false, "ignored"}));
  EXPECT_THAT(tap_only.backend.calls, ElementsAre("create_tap", "create_aggregate", "create_tap_io", "start_tap",
                                                  "watch_default_output", "watch_tap_rate", "watch_server"));
}

TEST(HelperRun, TapOnlyScalesConvertsAndReportsThePeak) {
  FakeRun run;
  ASSERT_FALSE(run.helper.start({false, std::nullopt}));
  // Two seconds of a stereo block whose channels each hold +0.5: mono 1.0, after the gain 0.4.
  for (int i = 0; i < 200; ++i) feed(run.backend.tap_block, 2, std::vector<float>(960, 0.5f));
  // 200 blocks of 480 frames are 96000 frames, two seconds at 48 kHz, and so 48000 samples at 24
  // kHz. The margin of 240 is 10 ms, for what the filter holds back.
  EXPECT_NEAR(static_cast<double>(run.pcm.size()), 48000.0, 240.0);
  // The middle of the output, far from the filter's start: 0.4 * 32768 is about 13107.
  EXPECT_NEAR(run.pcm.at(24000), 0.4 * 32768, 2);

  // The level timer reports the peak once and then starts again from 0.
  std::this_thread::sleep_for(helper::kLevelPeriod * 3);
  // Ends the timer before its reports are read.
  run.helper.teardown();
  std::vector<double> peaks;
  for (const auto& event : run.events(true)) {
    if (event["event"] == "levels") peaks.push_back(event["peak"]);
  }
  ASSERT_GE(peaks.size(), 2u);
  // The margin is finer than 16 bits can give: 13107 / 32768 misses 0.4 by 6e-6. The peak
  // therefore has to come from the float samples.
  EXPECT_NEAR(peaks.front(), 0.4, 1e-6);
  EXPECT_EQ(peaks.back(), 0.0);
}

TEST(HelperRun, MicrophoneDrivesTheMixAndEmptyRingIsSilence) {
  FakeRun run;
  // A microphone at the converter's own rate, so samples pass through one to one once it has settled.
  run.backend.mic = 24000.0;
  ASSERT_FALSE(run.helper.start({true, std::nullopt}));
  // One second of microphone sound with no computer sound at all: output must appear all the same,
  // at 0.5 * 0.4 = 0.2.
  for (int i = 0; i < 50; ++i) feed(run.backend.mic_block, 1, std::vector<float>(480, 0.5f));
  ASSERT_FALSE(run.pcm.empty());
  EXPECT_NEAR(run.pcm.back(), 0.2 * 32768, 30) << "the computer-sound side is zeros";

  // Computer sound waiting in the ring is mixed in sample for sample.
  const std::size_t before = run.pcm.size();
  for (int i = 0; i < 50; ++i) {
    // The computer's block goes in first so that it waits in the ring when the microphone's block
    // draws on it. Both hold 480 frames, so the ring neither fills up nor runs dry. The result is
    // (0.25 + 0.25 + 0.5) * 0.4 = 0.4.
    feed(run.backend.tap_block, 2, std::vector<float>(960, 0.25f));
    feed(run.backend.mic_block, 1, std::vector<float>(480, 0.5f));
  }
  ASSERT_GT(run.pcm.size(), before);
  EXPECT_NEAR(run.pcm.back(), 0.4 * 32768, 30);
}

TEST(HelperRun, WithTheSidesApartEachSideIsAChannelOfItsOwn) {
  FakeRun run;
  run.backend.mic = 24000.0;
  run.backend.tap = 24000.0;
  // The third option keeps the two sides apart; the output then has two interleaved channels.
  ASSERT_FALSE(run.helper.start({true, std::nullopt, true}));
  // Silence keeps the output running (a tone would be heard in the computer's side), and the microphone's
  // mute is watched. The other outputs are followed once the microphone's stream is made: watching the
  // devices may make it anew, and only with its block.
  EXPECT_THAT(run.backend.calls, ElementsAre("create_tap", "create_aggregate", "find_mic:", "create_tap_io", "start_tap",
                                             "create_mic_io", "start_mic", "tap_other_outputs", "start_keep_alive:silence",
                                             "watch_default_output", "watch_tap_rate", "watch_mic_mute", "watch_mic",
                                             "watch_server"));
  // A stereo microphone at 0.5 on both channels is 0.5; the computer's sound at 0.25 a channel, raised
  // far beyond full scale, is held at the limiter's ceiling. A second of each, taken in the second
  // before, as a server hands it over to a helper that was held up: no sound goes beyond the present.
  const auto from = backend::Clock::now() - std::chrono::seconds(1);
  for (int i = 0; i < 50; ++i) {
    // 480 frames at 24 kHz last 20 ms, so the blocks follow one another without a gap and the last
    // one begins 20 ms before the present.
    const auto taken = from + i * std::chrono::milliseconds(20);
    feed(run.backend.mic_block, 2, std::vector<float>(960, 0.5f), taken);
    feed(run.backend.tap_block, 2, std::vector<float>(960, 0.25f), taken);
  }
  // More than half a second of frames must have come out of the second fed in, and in whole pairs.
  ASSERT_GT(run.pcm.size(), 2u * 12000);
  ASSERT_EQ(run.pcm.size() % 2, 0u);
  // The last pair: the microphone first, the computer's sound second. The microphone's channels
  // are averaged here, not summed, or 0.5 on both would give 1.0.
  EXPECT_NEAR(run.pcm[run.pcm.size() - 2], 0.5 * 32768, 30);
  EXPECT_NEAR(run.pcm.back(), audio::kLimitCeiling * 32768, 30);

  run.backend.on_mute(true);
  run.backend.on_mute(false);
  EXPECT_THAT(run.events(), ElementsAre(events::started(), events::mic_muted(true), events::mic_muted(false)));
}

TEST(HelperEvents, TheMicrophoneRecordedAndTheServerComingAndGoingAreTold) {
  FakeRun run;
  ASSERT_FALSE(run.helper.start({true, "usb-mic", true}));
  // The last field tells whether this is the microphone that was asked for; the event passes it on
  // as "chosen".
  run.backend.on_mic(backend::MicSource{"usb-mic", "USB Mic", true});
  run.backend.on_mic(backend::MicSource{"laptop-mic", "Laptop Mic", false});
  run.backend.on_mic(std::nullopt);
  run.backend.on_server(false);
  run.backend.on_server(true);
  // Compared whole, so an extra field fails too: with no microphone the event has a null name and
  // neither description nor chosen.
  const std::vector<nlohmann::json> expected = {
      {{"event", "started"}},
      {{"event", "mic"}, {"name", "usb-mic"}, {"description", "USB Mic"}, {"chosen", true}},
      {{"event", "mic"}, {"name", "laptop-mic"}, {"description", "Laptop Mic"}, {"chosen", false}},
      {{"event", "mic"}, {"name", nullptr}},
      {{"event", "server-lost"}},
      {{"event", "server-back"}},
  };
  EXPECT_EQ(run.events(), expected);
}

TEST(HelperEvents, ChangeEventsCarryTheAssumedRate) {
  FakeRun run;
  // With a microphone its rate is the one the helper works with, so the events must say 16000 and
  // not the tap's 48000.
  run.backend.mic = 16000.0;
  ASSERT_FALSE(run.helper.start({true, std::nullopt}));
  run.backend.on_output({backend::OutputDevice{"s44", 44100.0}, 44100.0});
  run.backend.on_rate(96000.0);
  EXPECT_THAT(run.events(), ElementsAre(events::started(),
                                        events::device_changed({backend::OutputDevice{"s44", 44100.0}, 44100.0}, 16000.0),
                                        events::rate_changed(96000.0, 16000.0)));
}

TEST(HelperTeardown, RunsOnceInOrderAndEndsWithStopped) {
  FakeRun run;
  ASSERT_FALSE(run.helper.start({true, std::nullopt}));
  // Forgets the steps of the start, so that the list below holds those of the teardown alone.
  run.backend.calls.clear();
  EXPECT_TRUE(run.helper.teardown());
  // The listeners go first, so no change is reported while the streams are being taken down;
  // destroy comes last, when nothing runs any more.
  EXPECT_THAT(run.backend.calls,
              ElementsAre("remove_listeners", "stop_mic", "stop_tap", "stop_keep_alive", "destroy"));
  EXPECT_EQ(run.names().back(), "stopped");

  // Counted with the level events, since a timer still running would show itself through them. Two
  // periods are long enough for it to do so.
  const auto events_after_first = run.events(true).size();
  std::this_thread::sleep_for(helper::kLevelPeriod * 2);
  // The second call reports that there was nothing left to do, and adds no second "stopped".
  EXPECT_FALSE(run.helper.teardown());
  EXPECT_EQ(run.events(true).size(), events_after_first) << "no level events after the timer was cancelled";

  FakeRun tap_only;
  ASSERT_FALSE(tap_only.helper.start({false, std::nullopt}));
  tap_only.backend.calls.clear();
  tap_only.helper.teardown();
  // No stop_mic without a microphone, but stop_keep_alive is called even though this run did not
  // start one, so a backend has to accept that.
  EXPECT_THAT(tap_only.backend.calls, ElementsAre("remove_listeners", "stop_tap", "stop_keep_alive", "destroy"));
}

}  // namespace
}  // namespace capture_helper
