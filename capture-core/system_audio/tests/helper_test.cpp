// The real capture helper through the bridge, recording a private PulseAudio server's default output.
#include "capture-core/system_audio/relay.h"

#include "capture-helper/testing/pulse_server.h"
#include "capture-helper/testing/tones.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace capture_core::system_audio {
namespace {

using namespace std::chrono_literals;
using capture_helper::testing::PulseServer;
using capture_helper::testing::TonePlayer;

TEST(BridgeWithTheRealHelper, BothSidesReachTheChannelApartAndDisconnectEndsTheHelperCleanly) {
  // A write into a pipe whose reader has ended then fails with an error instead of ending the
  // whole test process.
  std::signal(SIGPIPE, SIG_IGN);
  PulseServer server(PulseServer::standard_modules());
  ASSERT_TRUE(server.pactl({"set-default-sink", "s48"}));
  ASSERT_TRUE(server.pactl({"set-default-source", "mic"}));
  // Set before the connection thread exists: the helper finds the private server through the
  // environment, and setenv must not run while another thread reads it.
  setenv("PULSE_SERVER", server.address().c_str(), 1);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  std::vector<std::string> events;
  const RelaySinks sinks{[&](std::string chunk) {
                           std::lock_guard lock(mutex);
                           // A failed assertion leaves only this callback, so the chunk is not
                           // stored and the test goes on to its waits.
                           ASSERT_EQ(chunk.size() % kFrameBytes, 0u);
                           const std::size_t at = samples.size();
                           // Two bytes a sample; the empty chunk at the end adds none.
                           samples.resize(at + chunk.size() / 2);
                           std::memcpy(samples.data() + at, chunk.data(), chunk.size());
                           changed.notify_all();
                         },
                         [&](const std::string& line) {
                           std::lock_guard lock(mutex);
                           events.push_back(nlohmann::json::parse(line).value("event", line));
                         }};
  auto token = std::make_shared<sidecar::CancelToken>();
  std::optional<int> status;
  std::thread connection([&] { status = relay(token, ZEMLY_HELPER_PROGRAM, options_line("mic"), sinks); });

  // The two sides get different frequencies, so swapped or mixed channels would show: 1000 Hz goes
  // to the default output, 600 Hz to the sink behind the source "mic".
  TonePlayer tone(server.address(), "s48", 48000, 2, 1000.0, 0.25f);
  TonePlayer voice(server.address(), "micsink", 48000, 1, 600.0, 0.5f);
  {
    // A fresh null sink may render up to 2 s ahead: wait for both tones, then half a second of them.
    std::unique_lock lock(mutex);
    // Lives outside the predicate so that each wake goes on where the last one stopped. It moves
    // by two and so stays even, on a microphone sample.
    std::size_t loud_at = 0;
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] {
      for (; loud_at + 1 < samples.size(); loud_at += 2) {
        if (std::abs(samples[loud_at]) > 1000 && std::abs(samples[loud_at + 1]) > 1000) return true;
      }
      return false;
    })) << "the tones never reached the channel";
    // 48000 samples are 24000 frames, one second of both sides.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return samples.size() >= loud_at + 48000; }));
    std::vector<std::int16_t> sides[2];
    // Skips the first half second after the tones appear and takes the next: 24000 samples, 12000
    // a side. As loud_at is even, an even k is the microphone.
    for (std::size_t k = loud_at + 24000; k < loud_at + 48000; ++k) sides[k % 2].push_back(samples[k]);
    EXPECT_NEAR(capture_helper::testing::dominant_frequency(sides[0], 24000.0, 10.0), 600.0, 10.0) << "the microphone";
    EXPECT_NEAR(capture_helper::testing::dominant_frequency(sides[1], 24000.0, 10.0), 1000.0, 10.0) << "the computer";
  }
  token->cancel();
  connection.join();
  unsetenv("PULSE_SERVER");

  // Written by the connection thread, so it is read only after the join.
  EXPECT_EQ(status, std::optional<int>(0));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "started");
  // The helper's last word, then the bridge's count of what it relayed.
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (std::vector<std::string>{"stopped", "relayed"}));
  // The helper's level lines are filtered out before the status sink.
  EXPECT_EQ(std::count(events.begin(), events.end(), "levels"), 0);
}

}  // namespace
}  // namespace capture_core::system_audio
