// The helper program against a private PulseAudio server, with known tones played into its sinks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>
#include <span>
#include <string_view>
#include <thread>

#include "capture-helper/testing/helper_process.h"
#include "capture-helper/testing/pulse_server.h"
#include "capture-helper/testing/tones.h"
#include "testing/support/temp_dir.h"

namespace capture_helper::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::Le;
using ::testing::Optional;

constexpr double kPcmRate = 24000.0;
constexpr double kBytesPerSecond = 48000.0;
// Time for the streams and the converter to settle, once PCM flows, before anything is measured. A
// fresh null sink may take up to its 2 s maximum latency to deliver the first block.
constexpr auto kSettle = 500ms;
constexpr auto kPatience = 10s;
constexpr char kTapOnly[] = R"({"includeMic":false})";
// A sample beyond this is a test tone (0.2 of full scale) arriving, not the keep-alive tone or noise.
constexpr int kHeard = 1000;

std::string helper_program() { return ZEMLY_HELPER_PROGRAM; }

bool on_pipewire() {
  const char* kind = std::getenv("ZEMLY_TEST_SOUND_SERVER");
  return kind != nullptr && std::string_view(kind) == "pipewire";
}

// The tests that pause a device: pipewire-pulse takes a request to suspend a source and goes on
// delivering its sound.
bool pauses_sources() { return !on_pipewire(); }

// The helper's streams take one channel, mixed down by the server: PulseAudio takes the channels' mean,
// PipeWire keeps their power (each × 0.71), so two equal channels come √2 louder there. Its remapped
// sources have two channels even over a mono sink.
double downmix() { return on_pipewire() ? std::numbers::sqrt2 : 1.0; }

std::vector<std::string> names(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.json.is_object() ? event.json.value("event", "") : event.line);
  return out;
}

class HelperWithSound : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PulseServer>(PulseServer::standard_modules());
    ASSERT_TRUE(server_->pactl({"set-default-sink", "s48"}));
    ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
  }

  std::unique_ptr<HelperProcess> start(const std::string& options_line) {
    auto helper = std::make_unique<HelperProcess>(helper_program(), server_->address(), options_line);
    EXPECT_TRUE(helper->wait_for_event("started", kPatience)) << "no started event";
    return helper;
  }

  // Waits until PCM flows and, when `heard_above` is set, until a sample beyond it arrives (a fresh null
  // sink renders up to 2 s ahead, so new sound may take that long to reach its monitor); then lets the
  // streams and the converter settle.
  static void settle(HelperProcess& helper, std::optional<int> heard_above = std::nullopt) {
    const std::size_t from = helper.pcm_bytes();
    ASSERT_TRUE(helper.wait_for_pcm(from + 1, kPatience)) << "no PCM";
    const auto deadline = Clock::now() + kPatience;
    while (heard_above && !helper.first_loud_sample(from, *heard_above)) {
      ASSERT_LT(Clock::now(), deadline) << "the sound never reached the PCM";
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(kSettle);
  }

  // The PCM of `duration`, taken after settling.
  static std::vector<std::int16_t> record(HelperProcess& helper, std::chrono::milliseconds duration,
                                          std::optional<int> heard_above = std::nullopt) {
    settle(helper, heard_above);
    const std::size_t from = helper.pcm_bytes();
    const auto bytes = static_cast<std::size_t>(kBytesPerSecond * static_cast<double>(duration.count()) / 1000.0);
    helper.wait_for_pcm(from + bytes, kPatience);
    return helper.pcm(from, from + bytes);
  }

  static void expect_stopped_cleanly(HelperProcess& helper) {
    EXPECT_EQ(helper.wait_exit(kPatience), std::optional<int>(0));
    const auto all = names(helper.events());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "stopped");
    EXPECT_EQ(std::count(all.begin(), all.end(), "stopped"), 1);
  }

  std::unique_ptr<PulseServer> server_;
};

TEST_F(HelperWithSound, StreamsAToneAtTheRateAndAmplitudeTheGainGives) {
  auto helper = start(kTapOnly);
  // 0.25 on both channels: mono 0.5, after the gain 0.2.
  TonePlayer tone(server_->address(), "s48", 48000, 2, 1000.0, 0.25f);
  settle(*helper, kHeard);

  const auto window_start = Clock::now();
  const std::size_t from = helper->pcm_bytes();
  std::this_thread::sleep_for(2s);
  const std::size_t to = helper->pcm_bytes();
  const auto window_end = Clock::now();
  const double seconds = std::chrono::duration<double>(window_end - window_start).count();
  EXPECT_NEAR((to - from) / seconds, kBytesPerSecond, 0.1 * kBytesPerSecond);

  const auto pcm = helper->pcm(from, to);
  EXPECT_NEAR(dominant_frequency(std::span(pcm).first(12000), kPcmRate, 10.0), 1000.0, 10.0);
  EXPECT_NEAR(amplitude_at(pcm, kPcmRate, 1000.0), 0.2 * downmix(), 0.02);

  std::vector<double> peaks;
  for (const auto& event : helper->events_named("levels")) {
    if (event.at > window_start && event.at <= window_end) peaks.push_back(event.json["peak"]);
  }
  EXPECT_NEAR(static_cast<double>(peaks.size()) / seconds, 10.0, 3.0);
  // A period in which a busy machine delivered no block reports 0; none may exceed the tone's level.
  const auto at_tone_level = std::count_if(peaks.begin(), peaks.end(), [](double p) { return std::abs(p - 0.2 * downmix()) < 0.02; });
  EXPECT_GE(static_cast<double>(at_tone_level), 0.8 * static_cast<double>(peaks.size()));
  for (const double peak : peaks) EXPECT_LT(peak, 0.22 * downmix());

  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithSound, SilenceKeepsFlowingAsZeros) {
  auto helper = start(kTapOnly);
  const auto pcm = record(*helper, 1000ms);
  ASSERT_EQ(pcm.size(), 24000u) << "the stream keeps flowing without sound";
  EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<long>(pcm.size()));
  const auto levels = helper->events_named("levels");
  ASSERT_GE(levels.size(), 10u) << "level events come with or without sound";
  for (const auto& event : levels) EXPECT_EQ(event.json["peak"], 0.0);
}

TEST_F(HelperWithSound, EndOfInputAndEachStopSignalEndWithStopped) {
  struct Case {
    const char* name;
    int signal;  // 0: close standard input
  };
  for (const Case c : {Case{"end of input", 0}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}}) {
    SCOPED_TRACE(c.name);
    auto helper = start(kTapOnly);
    ASSERT_TRUE(helper->wait_for_pcm(4800, kPatience));
    const auto asked = Clock::now();
    if (c.signal == 0) {
      helper->close_stdin();
    } else {
      helper->send_signal(c.signal);
    }
    expect_stopped_cleanly(*helper);
    EXPECT_LT(Clock::now() - asked, 1s) << "the application kills a helper that takes longer";
  }
}

TEST_F(HelperWithSound, ClosedOutputStopsTheHelper) {
  HelperProcess helper(helper_program(), server_->address(), kTapOnly, /*read_pcm=*/false);
  expect_stopped_cleanly(helper);
}

TEST_F(HelperWithSound, FollowsTheDefaultSink) {
  auto helper = start(kTapOnly);
  ASSERT_TRUE(server_->pactl({"set-default-sink", "s44"}));
  ASSERT_TRUE(helper->wait_for_event("device_changed", kPatience));

  TonePlayer tone(server_->address(), "s44", 44100, 2, 1000.0, 0.25f);
  const auto pcm = record(*helper, 1000ms, kHeard);
  EXPECT_NEAR(amplitude_at(pcm, kPcmRate, 1000.0), 0.2 * downmix(), 0.02) << "the tone in the new sink is captured";

  const auto changes = helper->events_named("device_changed");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].json["outputUID"], "s44");
  EXPECT_EQ(changes[0].json["outputRate"], 44100.0);
  // The server may retune the idle sink to the moved stream's rate rather than resample.
  EXPECT_THAT(changes[0].json["tapRate"].get<double>(), AnyOf(44100.0, 48000.0));
  EXPECT_EQ(changes[0].json["assumedRate"], 48000.0);
  EXPECT_EQ(helper->pcm_bytes() % 2, 0u);
}

// The latency the server configured for a source, in microseconds: the least that any stream recording
// it asked for.
std::optional<double> configured_latency(const PulseServer& server, const std::string& source) {
  const auto listing = server.pactl_output({"--format=json", "list", "sources"});
  if (!listing) return std::nullopt;
  for (const auto& entry : nlohmann::json::parse(*listing, nullptr, false)) {
    if (entry.value("name", "") == source) return entry.at("latency").at("configured").get<double>();
  }
  return std::nullopt;
}

TEST_F(HelperWithSound, CaptureStreamsAskForAbout40MsOfLatency) {
  if (on_pipewire()) GTEST_SKIP() << "pipewire-pulse does not list a source's configured latency";
  // The server hands a recording stream what the sink rendered about once per the latency the stream
  // asked for, and each hand-over wakes the helper: at least 40 ms keeps it near 25 wake-ups a second
  // per stream, at most 50 ms keeps every 100 ms level period and transcription parcel fed twice.
  struct Case {
    const char* options;
    std::vector<std::string> sources;
  };
  for (const Case& c : {Case{kTapOnly, {"s48.monitor"}}, Case{R"({"includeMic":true})", {"s48.monitor", "mic"}}}) {
    SCOPED_TRACE(c.options);
    auto helper = start(c.options);
    settle(*helper);
    for (const auto& source : c.sources) {
      EXPECT_THAT(configured_latency(*server_, source), Optional(AllOf(Ge(40'000.0), Le(50'000.0)))) << source;
    }
    helper->close_stdin();
    expect_stopped_cleanly(*helper);
  }
}

// A counter of a thread of the process, by the thread's name: the number after `field` in the thread's
// /proc file `file`.
std::optional<long> thread_counter(pid_t pid, const std::string& thread, const char* file, std::string_view field) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != thread) continue;
    std::ifstream counters(task.path() / file);
    std::string line;
    while (std::getline(counters, line)) {
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
  }
  return std::nullopt;
}

// The write-family system calls the thread has made so far.
std::optional<long> thread_writes(pid_t pid, const std::string& thread) {
  return thread_counter(pid, thread, "io", "syscw:");
}

// The times the thread went to sleep and was woken again so far.
std::optional<long> thread_wakeups(pid_t pid, const std::string& thread) {
  return thread_counter(pid, thread, "status", "voluntary_ctxt_switches:");
}

TEST_F(HelperWithSound, TheSoundThreadWritesNothingButPcmAndAtMostOncePerPacket) {
  // The tone comes in 10 ms blocks, each one packet from the server. The sound loop wakes itself up by
  // no write of its own, and the packets that arrive together leave as one write of PCM.
  auto helper = start(kTapOnly);
  TonePlayer tone(server_->address(), "s48", 48000, 2, 1000.0, 0.25f);
  settle(*helper, kHeard);
  const auto before = thread_writes(helper->pid(), "zemly.meeting.i");
  ASSERT_TRUE(before);
  const std::size_t from = helper->pcm_bytes();
  ASSERT_TRUE(helper->wait_for_pcm(from + 48000, kPatience));
  const auto after = thread_writes(helper->pid(), "zemly.meeting.i");
  const std::size_t to = helper->pcm_bytes();
  ASSERT_TRUE(after);
  const double packets = static_cast<double>(to - from) / (kBytesPerSecond / 100);
  EXPECT_LE(static_cast<double>(*after - *before), packets) << (*after - *before) << " writes for " << packets
                                                             << " packets";
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithSound, TheSoundThreadWakesFewTimesASecondWhateverThePlayersBuffer) {
  // A player with a short buffer keeps the sink rendering in small steps, and its monitor then hands
  // the stream a packet every few milliseconds however long a latency the stream asked for. The sound
  // thread still wakes at most about 50 times a second of sound (25 with a long buffer), not once per
  // packet: the packets that arrive within a short while of each other are taken in one go.
  for (const auto buffer : {1000ms, 10ms}) {
    SCOPED_TRACE(std::to_string(buffer.count()) + " ms player buffer");
    auto helper = start(kTapOnly);
    TonePlayer tone(server_->address(), "s48", 48000, 2, 1000.0, 0.25f, buffer);
    settle(*helper, kHeard);
    const auto before = thread_wakeups(helper->pid(), "zemly.meeting.i");
    ASSERT_TRUE(before);
    const std::size_t from = helper->pcm_bytes();
    ASSERT_TRUE(helper->wait_for_pcm(from + 3 * 48000, kPatience));
    const auto after = thread_wakeups(helper->pid(), "zemly.meeting.i");
    const std::size_t to = helper->pcm_bytes();
    ASSERT_TRUE(after);
    const double seconds_of_sound = static_cast<double>(to - from) / kBytesPerSecond;
    EXPECT_LE(static_cast<double>(*after - *before) / seconds_of_sound, 60.0)
        << (*after - *before) << " wake-ups over " << seconds_of_sound << " s of sound";
    helper->close_stdin();
    expect_stopped_cleanly(*helper);
  }
}

// The largest amplitude of the frequency over consecutive 20 ms windows (a whole number of cycles
// of both test tones).
double loudest_window_amplitude(std::span<const std::int16_t> pcm, double frequency) {
  const auto window = static_cast<std::size_t>(kPcmRate / 50);
  double loudest = 0.0;
  for (std::size_t at = 0; at + window <= pcm.size(); at += window) {
    loudest = std::max(loudest, amplitude_at(pcm.subspan(at, window), kPcmRate, frequency));
  }
  return loudest;
}

TEST_F(HelperWithSound, MixesMicrophoneAndComputerSound) {
  // An unknown microphone falls back to the default source.
  auto helper = start(R"({"includeMic":true,"micDeviceUID":"no-such-source"})");
  TonePlayer sound(server_->address(), "s48", 48000, 2, 1000.0, 0.25f);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, 600.0, 0.5f);
  const auto pcm = record(*helper, 1000ms, kHeard);
  // The microphone's blocks drive the mix, so the voice is in all of it. The computer's sound is
  // mixed in wherever its block came in time; on a busy machine the rest is padded with silence.
  EXPECT_NEAR(amplitude_at(pcm, kPcmRate, 600.0), 0.2 * downmix(), 0.03);
  EXPECT_NEAR(loudest_window_amplitude(pcm, 1000.0), 0.2 * downmix(), 0.03);
}

TEST_F(HelperWithSound, CapturingTheMicrophonePlaysTheKeepAliveTone) {
  auto helper = start(R"({"includeMic":true})");
  // The quiet 440 Hz tone plays on the default sink, whose monitor the tap records: 2 channels × 0.0008
  // summed, × 0.4. The level peak is compared rather than the PCM's amplitude: the mix pads with silence
  // whenever the microphone's block comes before the tap's, which a busy machine makes frequent.
  const auto measured_from = Clock::now();
  const auto pcm = record(*helper, 1000ms, 0);
  EXPECT_NEAR(dominant_frequency(pcm, kPcmRate, 5.0), 440.0, 5.0);
  double peak = 0.0;
  for (const auto& event : helper->events_named("levels")) {
    if (event.at > measured_from) peak = std::max(peak, event.json["peak"].get<double>());
  }
  EXPECT_NEAR(peak, 2 * 0.0008 * 0.4 * downmix(), 0.00005);
}

TEST_F(HelperWithSound, AnOptionsLineThatIsNotJsonCapturesTheMicrophone) {
  auto helper = start("not json");
  TonePlayer voice(server_->address(), "micsink", 48000, 1, 600.0, 0.5f);
  const auto pcm = record(*helper, 1000ms, kHeard);
  EXPECT_NEAR(amplitude_at(pcm, kPcmRate, 600.0), 0.2 * downmix(), 0.03);
}

// With the sides apart: the PCM's frames are a microphone sample, then a computer-sound sample.
constexpr char kSides[] = R"({"includeMic":true,"sides":true})";
constexpr std::size_t kFrameBytes = 4;

std::vector<std::int16_t> channel_of(const std::vector<std::int16_t>& frames, std::size_t k) {
  std::vector<std::int16_t> out;
  for (std::size_t i = k; i < frames.size(); i += 2) out.push_back(frames[i]);
  return out;
}

// Where a side is first louder than `above`, in frames from the start of `frames`.
std::optional<std::size_t> first_loud(const std::vector<std::int16_t>& frames, std::size_t k, int above) {
  for (std::size_t i = k; i < frames.size(); i += 2) {
    if (std::abs(frames[i]) > above) return i / 2;
  }
  return std::nullopt;
}

TEST_F(HelperWithSound, WithTheSidesApartEachSideIsItsOwnChannel) {
  struct Output {
    const char* sink;  // where the computer's sound plays: the default output, or another one
    int rate;
  };
  for (const Output output : {Output{"s48", 48000}, Output{"s44", 44100}}) {
    SCOPED_TRACE(output.sink);
    auto helper = start(kSides);
    TonePlayer sound(server_->address(), output.sink, output.rate, 2, 1000.0, 0.25f);
    TonePlayer voice(server_->address(), "micsink", 48000, 1, 600.0, 0.5f);
    // Both tones must be heard: wait for the later of the two. A stretch in which a side was loud only
    // early on does not show its tone begun: the streams made for this case first hand on the last
    // milliseconds of the case before's tones, which the server still held, and on a busy machine this
    // case's tone may come a second later.
    settle(*helper, kHeard);
    const auto deadline = Clock::now() + kPatience;
    const auto ends_heard = [](const std::vector<std::int16_t>& frames, std::size_t k) {
      const std::size_t last = 2 * 2400;  // the last 0.1 s
      return first_loud({frames.end() - static_cast<std::ptrdiff_t>(last), frames.end()}, k, kHeard).has_value();
    };
    std::vector<std::int16_t> frames;
    do {
      ASSERT_LT(Clock::now(), deadline) << "the tones were not heard on both sides";
      const std::size_t from = helper->pcm_bytes();
      ASSERT_TRUE(helper->wait_for_pcm(from + 2 * 48000, kPatience));
      frames = helper->pcm(from, from + 2 * 48000);
    } while (!ends_heard(frames, 0) || !ends_heard(frames, 1));
    // Both are heard: the next stretch holds them throughout.
    const std::size_t from = helper->pcm_bytes();
    ASSERT_TRUE(helper->wait_for_pcm(from + 2 * 48000, kPatience));
    frames = helper->pcm(from, from + 2 * 48000);
    const auto you = channel_of(frames, 0);
    const auto them = channel_of(frames, 1);
    // The microphone as it is; the computer's sound (0.5 summed) raised and held at the limiter's ceiling.
    EXPECT_NEAR(amplitude_at(you, kPcmRate, 600.0), 0.5 * downmix(), 0.03);
    EXPECT_LT(amplitude_at(you, kPcmRate, 1000.0), 0.01);
    EXPECT_NEAR(amplitude_at(them, kPcmRate, 1000.0), 0.5, 0.03);
    EXPECT_LT(amplitude_at(them, kPcmRate, 600.0), 0.01);
    EXPECT_EQ(helper->pcm_bytes() % kFrameBytes, 0u);
    helper->close_stdin();
    expect_stopped_cleanly(*helper);
  }
}

// A microphone that hears the output s48 (as a laptop's does), described as the web view shows it.
bool load_echo(const PulseServer& server) {
  return server.pactl({"load-module", "module-remap-source", "master=s48.monitor", "source_name=echo",
                       "source_properties=device.description=EchoMic"});
}

// Plays a tone into the output, which the microphone hears too, and answers where in the next 3 s of
// frames each side first hears it (microphone, computer's sound); none for a side that does not.
std::pair<std::optional<std::size_t>, std::optional<std::size_t>> first_heard_on_each_side(const PulseServer& server,
                                                                                           HelperProcess& helper) {
  const std::size_t from = helper.pcm_bytes() - helper.pcm_bytes() % kFrameBytes;
  TonePlayer sound(server.address(), "s48", 48000, 2, 1000.0, 0.25f, 10ms);
  if (!helper.wait_for_pcm(from + 3 * 96000, kPatience)) return {};
  const auto frames = helper.pcm(from, from + 3 * 96000);
  return {first_loud(frames, 0, kHeard), first_loud(frames, 1, kHeard)};
}

// Within 50 ms: what is left is the sound system's own latency of the microphone's source (a source
// remapped from the monitor hands its blocks on a little later than the monitor).
void expect_heard_at_the_same_frame(const PulseServer& server, HelperProcess& helper) {
  const auto [you, them] = first_heard_on_each_side(server, helper);
  ASSERT_TRUE(you && them) << "the tone was not heard on both sides";
  EXPECT_LE(std::max(*you, *them) - std::min(*you, *them), 1200u) << "more than 50 ms apart: " << *you << " " << *them;
}

TEST_F(HelperWithSound, BothSidesHearingTheSameSoundHearItAtTheSameFrame) {
  ASSERT_TRUE(load_echo(*server_));
  // Chosen by its description.
  auto helper = start(R"({"includeMic":true,"sides":true,"micDeviceUID":"EchoMic"})");
  settle(*helper);
  expect_heard_at_the_same_frame(*server_, *helper);
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithSound, AMicrophoneMutedInTheSoundSystemIsToldAndHeardAsSilence) {
  ASSERT_TRUE(server_->pactl({"set-source-mute", "mic", "1"}));
  auto helper = start(kSides);
  ASSERT_TRUE(helper->wait_for_event("mic_muted", kPatience)) << "a microphone muted before the start is told";
  EXPECT_EQ(helper->events_named("mic_muted").back().json["muted"], true);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, 600.0, 0.5f);
  const auto muted = record(*helper, 1000ms);
  EXPECT_LT(amplitude_at(channel_of(muted, 0), kPcmRate, 600.0), 0.01);

  ASSERT_TRUE(server_->pactl({"set-source-mute", "mic", "0"}));
  const auto deadline = Clock::now() + kPatience;
  while (helper->events_named("mic_muted").size() < 2) {
    ASSERT_LT(Clock::now(), deadline) << "the unmute was not told";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(helper->events_named("mic_muted").back().json["muted"], false);
  const auto heard = record(*helper, 1000ms);
  EXPECT_NEAR(amplitude_at(channel_of(heard, 0), kPcmRate, 600.0), 0.5 * downmix(), 0.03);
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithSound, AMicrophoneThatStopsDeliveringIsFilledWithSilenceThatIsCounted) {
  if (!pauses_sources()) GTEST_SKIP() << "the sound server does not pause a source on request";
  auto helper = start(kSides);
  TonePlayer sound(server_->address(), "s48", 48000, 2, 1000.0, 0.25f);
  settle(*helper, kHeard);
  // The microphone's device stops (suspended) while the computer's sound goes on.
  ASSERT_TRUE(server_->pactl({"suspend-source", "mic", "1"}));
  const auto stopped_at = Clock::now();
  const std::size_t from = helper->pcm_bytes();
  ASSERT_TRUE(helper->wait_for_pcm(from + 3 * 96000, kPatience)) << "the computer's side keeps flowing";
  const auto took = std::chrono::duration<double>(Clock::now() - stopped_at).count();
  double filled = 0.0;
  for (const auto& event : helper->events_named("gap")) {
    EXPECT_EQ(event.json["side"], "you") << event.line;
    filled += event.json["seconds"].get<double>();
  }
  // Everything beyond the second a side may be late is counted.
  EXPECT_GT(filled, 1.5);
  EXPECT_LT(filled, took);
  const auto them = channel_of(helper->pcm(from, from + 3 * 96000), 1);
  EXPECT_NEAR(amplitude_at(them, kPcmRate, 1000.0), 0.5, 0.05);
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

// The sides of a meeting through changes of devices, servers and load: the microphone's tone and the
// call's tone, each only ever in its own side.
constexpr double kVoice = 600.0;  // played into the microphone's sink: 0.5 in the microphone's side
constexpr double kCall = 1000.0;  // played into the output: held at the limiter's 0.5 in the computer's side
// Beyond this a tone is in a side (a tenth of its level), below it is not.
constexpr double kPresent = 0.05;

double side_amplitude(const std::vector<std::int16_t>& frames, std::size_t k, double frequency) {
  return amplitude_at(channel_of(frames, k), kPcmRate, frequency);
}

// Each 0.5 s of the frames: the call in the computer's side and never in the microphone's; the voice in
// the microphone's side and never in the computer's when `voice`, else never in the microphone's (with
// the microphone gone, the sink that fed it is one more output something plays into).
void expect_own_tones(const std::vector<std::int16_t>& frames, bool voice) {
  const std::size_t window = kFrameBytes / 2 * 12000;
  ASSERT_GE(frames.size(), window) << "no frames to look at";
  for (std::size_t at = 0; at + window <= frames.size(); at += window) {
    const std::vector<std::int16_t> part(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                         frames.begin() + static_cast<std::ptrdiff_t>(at + window));
    const double second = static_cast<double>(at) / 2 / kPcmRate;
    EXPECT_GT(side_amplitude(part, 1, kCall), kPresent) << "the call missing at " << second << " s";
    EXPECT_LT(side_amplitude(part, 0, kCall), kPresent) << "the call in the microphone's side at " << second << " s";
    if (voice) {
      EXPECT_LT(side_amplitude(part, 1, kVoice), kPresent) << "the microphone in the computer's side at " << second << " s";
      EXPECT_GT(side_amplitude(part, 0, kVoice), kPresent) << "the voice missing at " << second << " s";
    } else {
      EXPECT_LT(side_amplitude(part, 0, kVoice), kPresent) << "a monitor recorded as the microphone at " << second << " s";
    }
  }
}

// The frames of the `seconds` that come after `wait` from now.
std::vector<std::int16_t> frames_after(HelperProcess& helper, std::chrono::milliseconds wait, double seconds) {
  std::this_thread::sleep_for(wait);
  const std::size_t from = helper.pcm_bytes() - helper.pcm_bytes() % kFrameBytes;
  const auto bytes = static_cast<std::size_t>(seconds * kPcmRate) * kFrameBytes;
  EXPECT_TRUE(helper.wait_for_pcm(from + bytes, kPatience)) << "the frames stopped";
  return helper.pcm(from, from + bytes);
}

// Waits until `count` events of this name have come.
bool wait_for_events(HelperProcess& helper, const std::string& name, std::size_t count) {
  const auto deadline = Clock::now() + kPatience;
  while (helper.events_named(name).size() < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The seconds of silence put in for a side so far.
double gap_seconds(const HelperProcess& helper, std::string_view side) {
  double total = 0.0;
  for (const auto& event : helper.events_named("gap")) {
    if (event.json["side"] == side) total += event.json["seconds"].get<double>();
  }
  return total;
}

// Waits until silence has been put in for both sides: the time without sound is behind the helper.
void wait_for_both_gaps(const HelperProcess& helper) {
  const auto deadline = Clock::now() + kPatience;
  while (gap_seconds(helper, "you") == 0.0 || gap_seconds(helper, "them") == 0.0) {
    ASSERT_LT(Clock::now(), deadline) << "the time without sound was not filled on both sides";
    std::this_thread::sleep_for(20ms);
  }
}

// Stops the sound server, and the helper too when there is one (as when the whole machine stops), for
// `held`.
void stand_still(const PulseServer& server, HelperProcess* helper, std::chrono::seconds held) {
  const auto processes = server.processes();
  if (helper != nullptr) helper->send_signal(SIGSTOP);
  for (const pid_t pid : processes) kill(pid, SIGSTOP);
  std::this_thread::sleep_for(held);
  if (helper != nullptr) helper->send_signal(SIGCONT);
  for (const pid_t pid : processes) kill(pid, SIGCONT);
}

// How much PCM had come when: a point of a meeting from which its frames are measured against the wall
// clock (with both sides flowing, frames go out within a moment of their sound).
struct Mark {
  std::size_t bytes;
  Clock::time_point at;
};

Mark mark(const HelperProcess& helper) { return {helper.pcm_bytes(), Clock::now()}; }

// Ends the helper and compares the frames it sent after the mark with the wall clock meanwhile.
void expect_frames_as_long_as_the_meeting(HelperProcess& helper, const Mark& from) {
  helper.close_stdin();
  EXPECT_EQ(helper.wait_exit(kPatience), std::optional<int>(0));
  const double wall = std::chrono::duration<double>(helper.events_named("stopped").at(0).at - from.at).count();
  const double sound = static_cast<double>((helper.pcm_bytes() - from.bytes) / kFrameBytes) / kPcmRate;
  EXPECT_NEAR(sound, wall, 0.3) << "the frames are not as long as the meeting";
}

// The indices of the helper's record streams of these names ("Computer sound": on outputs' monitors,
// "Microphone"), as the server lists them; none when it cannot.
std::optional<std::vector<std::string>> record_streams(const PulseServer& server, std::initializer_list<std::string_view> names) {
  const auto listing = server.pactl_output({"--format=json", "list", "source-outputs"});
  if (!listing) return std::nullopt;
  std::vector<std::string> found;
  for (const auto& output : nlohmann::json::parse(*listing, nullptr, false)) {
    if (std::ranges::find(names, output.at("properties").value("media.name", "")) != names.end()) {
      found.push_back(std::to_string(output.at("index").get<long>()));
    }
  }
  return found;
}

std::optional<std::size_t> computer_sound_streams(const PulseServer& server) {
  const auto streams = record_streams(server, {"Computer sound"});
  return streams ? std::optional(streams->size()) : std::nullopt;
}

TEST_F(HelperWithSound, ARecordingVolumeTheServerRemembersForTheApplicationSilencesNoMeeting) {
  // A desktop's sound server remembers the volume and mute last set, in a mixer, on any record stream of an
  // application, and gives them to each record stream it makes for it next: PulseAudio's stream-restore as
  // a desktop loads it, wireplumber's restore-stream as it comes. Every stream of the helper's shares that.
  if (!on_pipewire()) {
    auto modules = PulseServer::standard_modules();
    modules.push_back("module-stream-restore");
    server_ = std::make_unique<PulseServer>(modules);
    ASSERT_TRUE(server_->pactl({"set-default-sink", "s48"}));
    ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
  }
  TonePlayer call(server_->address(), "s48", 48000, 2, kCall, 0.25f);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  {
    auto muted = start(kSides);
    settle(*muted, kHeard);
    const auto streams = record_streams(*server_, {"Computer sound", "Microphone"});
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 2u);
    for (const auto& stream : *streams) {
      ASSERT_TRUE(server_->pactl({"set-source-output-volume", stream, "0"}));
      ASSERT_TRUE(server_->pactl({"set-source-output-mute", stream, "1"}));
    }
    // Silent on both sides: the server took the settings, and keeps them for the application.
    const auto frames = frames_after(*muted, 500ms, 1.0);
    ASSERT_LT(side_amplitude(frames, 0, kVoice), kPresent);
    ASSERT_LT(side_amplitude(frames, 1, kCall), kPresent);
    muted->close_stdin();
    expect_stopped_cleanly(*muted);
  }
  auto helper = start(kSides);
  expect_own_tones(frames_after(*helper, 2500ms, 2.0), true);
}

TEST_F(HelperWithSound, ThroughAFilterOutputTheCallIsRecordedOnce) {
  // A quiet call (0.005 on both channels, 0.01 summed): twice its level in the computer's side would
  // still be below the limiter's ceiling.
  constexpr float kQuietCall = 0.005f;
  // The computer's side raises its sound by the mix's gain (0.4) times its own (24).
  const double once = 2 * kQuietCall * 0.4 * 24 * downmix();
  struct Case {
    const char* name;
    const char* module;
    const char* default_sink;
    const char* call_sink;
  };
  for (const Case c : {Case{"a remapped output the default", "module-remap-sink sink_name=filter master=s48", "filter", "filter"},
                       Case{"an echo canceller the default",
                            "module-echo-cancel sink_name=filter source_name=cancelled sink_master=s48 source_master=mic use_master_format=1",
                            "filter", "filter"},
                       Case{"the call in a remapped output over the default", "module-remap-sink sink_name=filter master=s48",
                            "s48", "filter"}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> load{"load-module"};
    std::istringstream words(c.module);
    for (std::string word; words >> word;) load.push_back(word);
    const auto module = server_->pactl_output(load);
    ASSERT_TRUE(module);
    ASSERT_TRUE(server_->pactl({"set-default-sink", c.default_sink}));
    ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
    auto helper = start(kSides);
    TonePlayer call(server_->address(), c.call_sink, 48000, 2, kCall, kQuietCall);
    settle(*helper, kHeard);
    // The streams of the outputs a player came to are made within moments.
    const auto frames = frames_after(*helper, 1s, 2.0);
    EXPECT_EQ(computer_sound_streams(*server_), std::optional<std::size_t>(1));
    const double level = side_amplitude(frames, 1, kCall);
    EXPECT_NEAR(20 * std::log10(level / once), 0.0, 1.0) << level << " where one copy is " << once;
    helper->close_stdin();
    expect_stopped_cleanly(*helper);
    ASSERT_TRUE(server_->pactl({"set-default-sink", "s48"}));
    ASSERT_TRUE(server_->pactl({"unload-module", module->substr(0, module->find('\n'))}));
  }
}

TEST_F(HelperWithSound, WithNothingPlayedTheComputersSideIsSilenceAndNoneOfItLost) {
  // Outputs made of others, as the default output, with nothing played into them: PulseAudio's combined
  // output renders nothing then, though its monitor is recorded.
  for (const char* module : {"module-combine-sink sink_name=both slaves=s48,s44", "module-remap-sink sink_name=both master=s48"}) {
    SCOPED_TRACE(module);
    std::vector<std::string> load{"load-module"};
    std::istringstream words(module);
    for (std::string word; words >> word;) load.push_back(word);
    const auto loaded = server_->pactl_output(load);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(server_->pactl({"set-default-sink", "both"}));
    auto helper = start(kSides);
    settle(*helper);
    frames_after(*helper, 0ms, 3.0);
    EXPECT_EQ(gap_seconds(*helper, "them"), 0.0) << "silence counted as the computer's sound lost";
    helper->close_stdin();
    expect_stopped_cleanly(*helper);
    ASSERT_TRUE(server_->pactl({"set-default-sink", "s48"}));
    ASSERT_TRUE(server_->pactl({"unload-module", loaded->substr(0, loaded->find('\n'))}));
  }
}

// A server whose only microphone is a source remapped from the sink "micsink", loaded as a module that a
// test can unload and load again, as a headset is unplugged and plugged in.
class HelperWithHeadset : public HelperWithSound {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PulseServer>(std::vector<std::string>{
        "module-null-sink sink_name=s48 rate=48000 channels=2 format=float32le",
        "module-null-sink sink_name=micsink rate=48000 channels=1 format=float32le"});
    ASSERT_TRUE(server_->pactl({"set-default-sink", "s48"}));
    plug_in();
    ASSERT_TRUE(server_->pactl({"set-default-source", "headset"}));
  }

  void plug_in() {
    const auto index = server_->pactl_output({"load-module", "module-remap-source", "master=micsink.monitor",
                                              "source_name=headset", "source_properties=device.description=Headset"});
    ASSERT_TRUE(index);
    module_ = index->substr(0, index->find('\n'));
  }
  void unplug() { ASSERT_TRUE(server_->pactl({"unload-module", module_})); }

  std::string module_;
};

TEST_F(HelperWithHeadset, EachSideKeepsItsOwnSoundWhileTheOnlyMicrophoneIsUnpluggedAndPluggedIn) {
  auto helper = start(R"({"includeMic":true,"sides":true,"micDeviceUID":"headset"})");
  TonePlayer call(server_->address(), "s48", 48000, 2, kCall, 0.25f);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  settle(*helper, kHeard);
  ASSERT_TRUE(wait_for_events(*helper, "mic", 1));
  EXPECT_EQ(helper->events_named("mic")[0].json, (nlohmann::json{{"event", "mic"}, {"name", "headset"},
                                                                 {"description", "Headset"}, {"chosen", true}}));
  {
    SCOPED_TRACE("plugged in");
    expect_own_tones(frames_after(*helper, 1s, 2.0), true);
  }
  const auto plugged = mark(*helper);

  unplug();
  ASSERT_TRUE(wait_for_events(*helper, "mic", 2));
  EXPECT_EQ(helper->events_named("mic")[1].json, (nlohmann::json{{"event", "mic"}, {"name", nullptr}}));
  {
    SCOPED_TRACE("unplugged");
    expect_own_tones(frames_after(*helper, 2500ms, 2.0), false);
  }
  EXPECT_GT(gap_seconds(*helper, "you"), 2.0) << "the time without a microphone is counted";

  plug_in();
  ASSERT_TRUE(wait_for_events(*helper, "mic", 3));
  EXPECT_EQ(helper->events_named("mic")[2].json["name"], "headset");
  {
    SCOPED_TRACE("plugged in again");
    expect_own_tones(frames_after(*helper, 2500ms, 3.0), true);
  }
  EXPECT_EQ(gap_seconds(*helper, "them"), 0.0);
  expect_frames_as_long_as_the_meeting(*helper, plugged);
}

TEST_F(HelperWithHeadset, TheDefaultMicrophonePluggedBackIsRecordedAgainAtOnce) {
  // The default source, as the application asks for unless one is chosen. pipewire-pulse at times keeps
  // a monitor the default for seconds after the microphone is back, even once it is set as the default;
  // plugged out and in again and again, it comes to that.
  auto helper = start(kSides);
  // Told by what the helper said last: a busy server may tell a change in two steps (another microphone
  // standing in, then whether it is the one chosen).
  const auto recording_headset = [&helper] {
    const auto told = helper->events_named("mic");
    return !told.empty() && told.back().json["name"] == "headset";
  };
  const auto until = [](const std::function<bool()>& done, Clock::duration patience) {
    const auto from = Clock::now();
    while (!done() && Clock::now() - from < patience) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(until(recording_headset, kPatience));
  for (std::size_t plugged = 1; plugged <= 40; ++plugged) {
    SCOPED_TRACE(plugged);
    unplug();
    ASSERT_TRUE(until([&] { return !recording_headset(); }, kPatience));
    plug_in();
    ASSERT_TRUE(server_->pactl({"set-default-source", "headset"}));
    ASSERT_TRUE(until(recording_headset, 1500ms)) << "the microphone plugged back is not recorded";
  }
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithHeadset, AMutedMicrophoneUnpluggedAndAnotherPluggedInIsToldNotMuted) {
  ASSERT_TRUE(server_->pactl({"set-source-mute", "headset", "1"}));
  auto helper = start(kSides);
  ASSERT_TRUE(wait_for_events(*helper, "mic_muted", 1));
  unplug();
  ASSERT_TRUE(wait_for_events(*helper, "mic", 2));
  // A microphone of its own, so that no server remembers the headset's mute for it.
  ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", "sink_name=othersink", "channels=1"}));
  ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", "master=othersink.monitor", "source_name=other",
                              "source_properties=device.description=Other"}));
  ASSERT_TRUE(wait_for_events(*helper, "mic", 3));
  EXPECT_EQ(helper->events_named("mic")[2].json["name"], "other");
  ASSERT_TRUE(wait_for_events(*helper, "mic_muted", 2)) << "the microphone recorded now is not muted, and that was not told";
  EXPECT_EQ(helper->events_named("mic_muted").back().json["muted"], false);
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithSound, ARestartedServerIsConnectedToAgainAndTheTimeWithoutItCounted) {
  auto helper = start(kSides);
  std::optional<TonePlayer> call(std::in_place, server_->address(), "s48", 48000, 2, kCall, 0.25f);
  std::optional<TonePlayer> voice(std::in_place, server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  settle(*helper, kHeard);
  const auto before = mark(*helper);

  // The players lose the server too, and start again once it is back.
  call.reset();
  voice.reset();
  server_->restart(2s);
  ASSERT_TRUE(wait_for_events(*helper, "server-lost", 1));
  ASSERT_TRUE(wait_for_events(*helper, "server-back", 1)) << "the helper did not connect again";
  ASSERT_TRUE(server_->pactl({"set-default-sink", "s48"}));
  ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
  call.emplace(server_->address(), "s48", 48000, 2, kCall, 0.25f);
  voice.emplace(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  expect_own_tones(frames_after(*helper, 3s, 2.0), true);

  const double away = std::chrono::duration<double>(helper->events_named("server-back")[0].at -
                                                    helper->events_named("server-lost")[0].at).count();
  for (const char* side : {"you", "them"}) {
    EXPECT_GT(gap_seconds(*helper, side), 1.5) << side;
    // A server just started may take a while, up to its sinks' 2 s latency, to deliver sound; that the
    // silence put in is no more than the time without sound shows in the frames' length below.
    EXPECT_LT(gap_seconds(*helper, side), away + 3.0) << side;
  }
  expect_frames_as_long_as_the_meeting(*helper, before);
}

TEST_F(HelperWithSound, AfterARestartedServerBothSidesHearingTheSameSoundHearItAtTheSameFrame) {
  // The new server's streams are timed from their own start: the sound after it still goes where its
  // time says on the timeline the sides had before, together.
  ASSERT_TRUE(load_echo(*server_));
  auto helper = start(R"({"includeMic":true,"sides":true,"micDeviceUID":"echo"})");
  settle(*helper);
  server_->restart(2s);
  ASSERT_TRUE(wait_for_events(*helper, "server-back", 1)) << "the helper did not connect again";
  // The microphone made again after the server's own devices: the default source stands in meanwhile.
  ASSERT_TRUE(load_echo(*server_));
  ASSERT_TRUE(server_->pactl({"set-default-sink", "s48"}));
  // Meanwhile the server may make a microphone of its own the default and the helper record that for a
  // while: the microphone asked for is recorded again once it is back, whatever came between.
  const auto recorded_again = Clock::now() + kPatience;
  while (helper->events_named("mic").size() < 3 || helper->events_named("mic").back().json["name"] != "echo") {
    ASSERT_LT(Clock::now(), recorded_again) << "the microphone asked for was not recorded again";
    std::this_thread::sleep_for(20ms);
  }
  // Both sides' sound comes again once the time without it has been put in as silence.
  wait_for_both_gaps(*helper);
  settle(*helper);
  expect_heard_at_the_same_frame(*server_, *helper);
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithSound, TheComputersSoundKeepsTimeOnceItsStreamIsMadeAnew) {
  // The computer's side is recorded anew on each default output, and after the server and the helper
  // stood still; the keep-alive plays on meanwhile.
  struct Case {
    const char* name;
    bool pipewire_only;
    std::function<void(const PulseServer&, HelperProcess&)> remake;
  };
  const Case cases[] = {
      {"the default output changed and came back", false,
       [](const PulseServer& server, HelperProcess& helper) {
         ASSERT_TRUE(server.pactl({"set-default-sink", "s44"}));
         ASSERT_TRUE(wait_for_events(helper, "device_changed", 1));
         std::this_thread::sleep_for(3s);
         ASSERT_TRUE(server.pactl({"set-default-sink", "s48"}));
         ASSERT_TRUE(wait_for_events(helper, "device_changed", 2));
       }},
      // Not on PulseAudio, as for the time counted of such a stop: its null sinks may render it first.
      {"the server and the helper stood still", true,
       [](const PulseServer& server, HelperProcess& helper) {
         stand_still(server, &helper, 10s);
         wait_for_both_gaps(helper);
       }},
  };
  for (const Case& c : cases) {
    if (c.pipewire_only && !on_pipewire()) continue;
    SCOPED_TRACE(c.name);
    auto helper = start(kSides);
    TonePlayer call(server_->address(), "s48", 48000, 2, kCall, 0.25f);
    TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
    settle(*helper, kHeard);
    c.remake(*server_, *helper);
    std::this_thread::sleep_for(2s);
    const double before = gap_seconds(*helper, "them");
    // Held back, its sound comes in bursts, now and then more than a second late: half a minute shows it.
    expect_own_tones(frames_after(*helper, 22s, 8.0), true);
    EXPECT_LT(gap_seconds(*helper, "them") - before, 0.3) << "the computer's sound came late and was counted lost";
    helper->close_stdin();
    expect_stopped_cleanly(*helper);
  }
}

TEST_F(HelperWithSound, AHelperHeldUpHalfAMinuteLosesNothing) {
  auto helper = start(kSides);
  TonePlayer call(server_->address(), "s48", 48000, 2, kCall, 0.25f);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  settle(*helper, kHeard);
  const auto before = mark(*helper);
  const std::size_t from = helper->pcm_bytes() - helper->pcm_bytes() % kFrameBytes;
  helper->send_signal(SIGSTOP);
  std::this_thread::sleep_for(30s);
  helper->send_signal(SIGCONT);
  const auto bytes = static_cast<std::size_t>(32 * kPcmRate) * kFrameBytes;
  ASSERT_TRUE(helper->wait_for_pcm(from + bytes, kPatience));
  expect_own_tones(helper->pcm(from, from + bytes), true);
  // On PipeWire the timing measured after such a hold-up places the sound that follows 0.1 to 0.4 s
  // beyond the samples that came, and that much is counted as lost.
  const double allowed = on_pipewire() ? 0.5 : 0.0;
  for (const char* side : {"you", "them"}) {
    EXPECT_LE(gap_seconds(*helper, side), allowed) << "late sound counted as lost on the side of " << side;
  }
  expect_frames_as_long_as_the_meeting(*helper, before);
}

// Debian's libfaketime, in its multiarch folder (scripts/packages.txt installs it).
std::optional<std::filesystem::path> libfaketime() {
  for (const auto& folder : std::filesystem::directory_iterator("/usr/lib")) {
    auto library = folder.path() / "faketime" / "libfaketime.so.1";
    if (std::filesystem::exists(library)) return library;
  }
  return std::nullopt;
}

// libfaketime keeps a semaphore and shared memory in /dev/shm for the first program it is loaded into,
// and removes them as that program exits through exit(); the helper ends with _exit.
struct FaketimeFiles {
  pid_t pid;
  ~FaketimeFiles() {
    for (const char* name : {"faketime_shm_", "sem.faketime_sem_"}) {
      std::error_code ignored;
      std::filesystem::remove("/dev/shm/" + std::string(name) + std::to_string(pid), ignored);
    }
  }
};

// The wall clock set back an hour and forward again, as a time sync or the user does: libfaketime,
// preloaded into the helper alone, moves its wall clock by the seconds a file says and leaves its
// monotonic clock alone. The server's timing of each stream is stamped on the wall clock.
TEST_F(HelperWithSound, AWallClockSetBackAndForwardMovesNoSound) {
  const auto library = libfaketime();
  ASSERT_TRUE(library) << "libfaketime is not installed";
  const zemly::testing::TempDir folder("zemly-clock");
  const auto offset = folder / "offset";
  const auto set_offset = [&](std::string_view seconds) { std::ofstream(offset) << seconds << "\n"; };
  set_offset("+0");
  // The sanitizer's allocator reads the monotonic clock under a lock, to time its returns of memory to
  // the system; preloaded, libfaketime answers that call by setting itself up, which allocates: the
  // helper would hang at its start. Never returning memory, the allocator never reads the clock.
  std::string asan = "allocator_release_to_os_interval_ms=-1";
  if (const char* set = std::getenv("ASAN_OPTIONS")) asan = std::string(set) + ":" + asan;
  HelperProcess helper(helper_program(), server_->address(), kSides, true,
                       {"LD_PRELOAD=" + library->string(), "FAKETIME_TIMESTAMP_FILE=" + offset.string(),
                        "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", "ASAN_OPTIONS=" + asan});
  const FaketimeFiles files{helper.pid()};
  ASSERT_TRUE(helper.wait_for_event("started", kPatience));
  TonePlayer call(server_->address(), "s48", 48000, 2, kCall, 0.25f);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  settle(helper, kHeard);
  const auto before = mark(helper);
  const std::size_t from = helper.pcm_bytes() - helper.pcm_bytes() % kFrameBytes;
  std::this_thread::sleep_for(2s);
  set_offset("-3600");
  std::this_thread::sleep_for(3s);
  set_offset("+0");
  std::this_thread::sleep_for(3s);
  const auto bytes = static_cast<std::size_t>(8 * kPcmRate) * kFrameBytes;
  ASSERT_TRUE(helper.wait_for_pcm(from + bytes, kPatience));
  expect_own_tones(helper.pcm(from, from + bytes), true);
  for (const char* side : {"you", "them"}) EXPECT_EQ(gap_seconds(helper, side), 0.0) << side;
  expect_frames_as_long_as_the_meeting(helper, before);
}

TEST_F(HelperWithSound, TheTimeTheServerWasStoppedIsCountedAsMissing) {
  struct Case {
    const char* name;
    bool with_helper;  // the helper stopped too, as when the whole machine stops
    const char* call_sink = "s48";  // the default output, or another one (a headset chosen in the call app)
    int call_rate = 48000;
  };
  for (const Case c : {Case{"the server alone", false}, Case{"the server and the helper", true},
                       Case{"the server alone, the call in another output", false, "s44", 44100}}) {
    SCOPED_TRACE(c.name);
    // When both go on at once, PulseAudio may answer the helper's first measurements only after its null
    // sinks have rendered the time they missed: a stopped server is then told by one stream's measurement
    // for every stream, but in about one run in seven here none came in time, and a stopped server cannot
    // be told from a held-up helper. PipeWire answers first.
    if (c.with_helper && !on_pipewire()) continue;
    auto helper = start(kSides);
    TonePlayer call(server_->address(), c.call_sink, c.call_rate, 2, kCall, 0.25f);
    TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
    settle(*helper, kHeard);
    const auto before = mark(*helper);
    // Once the server goes on, its null sinks render the time they missed at once: none of it was recorded.
    const auto stopped = Clock::now();
    stand_still(*server_, c.with_helper ? helper.get() : nullptr, 10s);
    const double held = std::chrono::duration<double>(Clock::now() - stopped).count();
    expect_own_tones(frames_after(*helper, 3s, 2.0), true);
    for (const char* side : {"you", "them"}) {
      EXPECT_GT(gap_seconds(*helper, side), held - 1.0) << "sound made up after the stop counted as recorded on the side of " << side;
      EXPECT_LT(gap_seconds(*helper, side), held + 1.0) << side;
    }
    expect_frames_as_long_as_the_meeting(*helper, before);
  }
}

TEST_F(HelperWithSound, AfterTheServerAndTheHelperStoodStillBothSidesHearingTheSameSoundHearItAtTheSameFrame) {
  // As above: PulseAudio may answer only after its sinks have rendered the time they missed.
  if (!on_pipewire()) GTEST_SKIP() << "PulseAudio can hide a stop of its own from a helper stopped with it";
  ASSERT_TRUE(load_echo(*server_));
  auto helper = start(R"({"includeMic":true,"sides":true,"micDeviceUID":"echo"})");
  settle(*helper);
  stand_still(*server_, helper.get(), 10s);
  wait_for_both_gaps(*helper);
  settle(*helper);
  expect_heard_at_the_same_frame(*server_, *helper);
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

TEST_F(HelperWithSound, AfterAMicrophonePauseTheSidesStayTogetherAndThePauseIsCountedExactly) {
  if (!pauses_sources()) GTEST_SKIP() << "the sound server does not pause a source on request";
  // Both sides hear the same tone.
  ASSERT_TRUE(load_echo(*server_));
  auto helper = start(R"({"includeMic":true,"sides":true,"micDeviceUID":"echo"})");
  settle(*helper);
  const auto before = mark(*helper);
  ASSERT_TRUE(server_->pactl({"suspend-source", "echo", "1"}));
  const auto paused = Clock::now();
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(server_->pactl({"suspend-source", "echo", "0"}));
  const double pause = std::chrono::duration<double>(Clock::now() - paused).count();
  std::this_thread::sleep_for(2s);

  const auto [you, them] = first_heard_on_each_side(*server_, *helper);
  ASSERT_TRUE(you && them) << "the tone was not heard on both sides";
  EXPECT_LE(std::max(*you, *them) - std::min(*you, *them), 2400u) << "more than 0.1 s apart: " << *you << " " << *them;
  EXPECT_NEAR(gap_seconds(*helper, "you"), pause, 0.3);
  EXPECT_EQ(gap_seconds(*helper, "them"), 0.0);
  expect_frames_as_long_as_the_meeting(*helper, before);
}

TEST_F(HelperWithSound, AMicrophoneSilentAtTheStartDoesNotHoldUpTheComputersSide) {
  if (!pauses_sources()) GTEST_SKIP() << "the sound server does not pause a source on request";
  ASSERT_TRUE(server_->pactl({"suspend-source", "mic", "1"}));
  auto helper = start(kSides);
  TonePlayer call(server_->address(), "s48", 48000, 2, kCall, 0.25f);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  // The microphone is waited for two seconds, and may be a second late: its first second is filled
  // then and goes out at once with the computer's. From then on the computer's sound goes out as it
  // comes, not a second later still in one burst: the meeting goes live that much sooner.
  ASSERT_TRUE(helper->wait_for_pcm(kFrameBytes * 48000, kPatience)) << "no frames";
  const auto spread = *helper->arrival_of(kFrameBytes * 45600) - *helper->arrival_of(kFrameBytes * 24000);
  EXPECT_GT(spread, 600ms) << "the second 0.9 s of frames came within " << std::chrono::duration<double>(spread).count() << " s";
  expect_own_tones(frames_after(*helper, 2s, 2.0), false);
  EXPECT_GT(gap_seconds(*helper, "you"), 1.0) << "the missing microphone is counted";

  ASSERT_TRUE(server_->pactl({"suspend-source", "mic", "0"}));
  expect_own_tones(frames_after(*helper, 2500ms, 2.0), true);
  expect_frames_as_long_as_the_meeting(*helper, mark(*helper));
}

TEST_F(HelperWithSound, TheMicrophoneIsFoundByItsNameAndTheOneRecordedIsTold) {
  // Two microphones with the same description, each hearing its own tone; "mic" is the default.
  for (const auto& [source, sink] : {std::pair{"twin_low", "lowsink"}, std::pair{"twin_high", "highsink"}}) {
    ASSERT_TRUE(server_->pactl({"load-module", "module-null-sink", std::string("sink_name=") + sink, "channels=1"}));
    ASSERT_TRUE(server_->pactl({"load-module", "module-remap-source", std::string("master=") + sink + ".monitor",
                                std::string("source_name=") + source, "source_properties=device.description=Twin"}));
  }
  TonePlayer low(server_->address(), "lowsink", 48000, 1, 350.0, 0.5f);
  TonePlayer high(server_->address(), "highsink", 48000, 1, 800.0, 0.5f);
  TonePlayer voice(server_->address(), "micsink", 48000, 1, kVoice, 0.5f);
  struct Case {
    const char* asked;  // micDeviceUID, or none
    const char* recorded;
    bool chosen;
    double frequency;
    // The default input; a monitor (as for recording the screen with its sound) is no microphone, and the
    // first one listed stands in for it.
    const char* default_source = "mic";
  };
  for (const Case c : {Case{"twin_high", "twin_high", true, 800.0}, Case{"twin_low", "twin_low", true, 350.0},
                       Case{"Twin", "twin_low", true, 350.0}, Case{"unplugged", "mic", false, kVoice},
                       Case{nullptr, "mic", true, kVoice}, Case{nullptr, "mic", false, kVoice, "s48.monitor"},
                       Case{"unplugged", "mic", false, kVoice, "s48.monitor"},
                       Case{"twin_high", "twin_high", true, 800.0, "s48.monitor"}}) {
    SCOPED_TRACE(std::string(c.asked != nullptr ? c.asked : "none") + ", default " + c.default_source);
    ASSERT_TRUE(server_->pactl({"set-default-source", c.default_source}));
    nlohmann::json options{{"includeMic", true}, {"sides", true}};
    if (c.asked != nullptr) options["micDeviceUID"] = c.asked;
    auto helper = start(options.dump());
    ASSERT_TRUE(wait_for_events(*helper, "mic", 1));
    const auto told = helper->events_named("mic")[0].json;
    EXPECT_EQ(told["name"], c.recorded);
    EXPECT_EQ(told["chosen"], c.chosen);
    const auto frames = frames_after(*helper, 1500ms, 1.0);
    EXPECT_NEAR(side_amplitude(frames, 0, c.frequency), 0.5 * downmix(), 0.05);
    helper->close_stdin();
    expect_stopped_cleanly(*helper);
  }
}

TEST_F(HelperWithSound, AMicrophoneStandingInForAMonitorIsToldChosenOnceItIsMadeTheDefault) {
  ASSERT_TRUE(server_->pactl({"set-default-source", "s48.monitor"}));
  auto helper = start(kSides);
  ASSERT_TRUE(wait_for_events(*helper, "mic", 1));
  EXPECT_EQ(helper->events_named("mic")[0].json["chosen"], false);
  // The very microphone recorded becomes the default input: its stream stays, and it is now the one chosen.
  ASSERT_TRUE(server_->pactl({"set-default-source", "mic"}));
  ASSERT_TRUE(wait_for_events(*helper, "mic", 2)) << "the microphone is still told as standing in";
  const auto told = helper->events_named("mic")[1].json;
  EXPECT_EQ(told["name"], "mic");
  EXPECT_EQ(told["chosen"], true);
  helper->close_stdin();
  expect_stopped_cleanly(*helper);
}

// Start-up failures: exactly one error line, exit status 1, no PCM.
void expect_failure(HelperProcess& helper, const std::string& reason) {
  EXPECT_EQ(helper.wait_exit(kPatience), std::optional<int>(1));
  EXPECT_THAT(names(helper.events()), ElementsAre("error"));
  EXPECT_EQ(helper.events().at(0).json["reason"], reason);
  EXPECT_EQ(helper.pcm_bytes(), 0u);
}

TEST(HelperFailure, UnreachableServerCannotCreateTheTap) {
  HelperProcess helper(helper_program(), "unix:/nonexistent/zemly/native", kTapOnly);
  expect_failure(helper, "create-tap");
}

TEST(HelperFailure, ServerWithoutSinksCannotCreateTheTap) {
  PulseServer server({});
  HelperProcess helper(helper_program(), server.address(), kTapOnly);
  expect_failure(helper, "create-tap");
}

TEST(HelperFailure, NoMicrophoneWhenOneIsWanted) {
  // Only a sink: its monitor is the one source, and a monitor is no microphone.
  PulseServer server({"module-null-sink sink_name=s48 rate=48000 channels=2"});
  HelperProcess helper(helper_program(), server.address(), R"({"includeMic":true})");
  expect_failure(helper, "no-mic");
}

}  // namespace
}  // namespace capture_helper::testing
