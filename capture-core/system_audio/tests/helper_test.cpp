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

TEST(BridgeWithTheRealHelper, AToneReachesTheChannelAndDisconnectEndsTheHelperCleanly) {
  std::signal(SIGPIPE, SIG_IGN);
  PulseServer server(PulseServer::standard_modules());
  ASSERT_TRUE(server.pactl({"set-default-sink", "s48"}));
  setenv("PULSE_SERVER", server.address().c_str(), 1);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int16_t> samples;
  std::vector<std::string> events;
  const RelaySinks sinks{[&](std::string chunk) {
                           std::lock_guard lock(mutex);
                           ASSERT_EQ(chunk.size() % 2, 0u);
                           const std::size_t at = samples.size();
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
  std::thread connection([&] { status = relay(token, ZEMLY_HELPER_PROGRAM, sinks); });

  TonePlayer tone(server.address(), "s48", 48000, 2, 1000.0, 0.25f);
  {
    // A fresh null sink may render up to 2 s ahead: wait for the tone, then half a second of it.
    std::unique_lock lock(mutex);
    std::size_t loud_at = 0;
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] {
      for (; loud_at < samples.size(); ++loud_at) {
        if (std::abs(samples[loud_at]) > 1000) return true;
      }
      return false;
    })) << "the tone never reached the channel";
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return samples.size() >= loud_at + 24000; }));
    const std::vector<std::int16_t> heard(samples.begin() + loud_at + 12000, samples.begin() + loud_at + 24000);
    EXPECT_NEAR(capture_helper::testing::dominant_frequency(heard, 24000.0, 10.0), 1000.0, 10.0);
  }
  token->cancel();
  connection.join();
  unsetenv("PULSE_SERVER");

  EXPECT_EQ(status, std::optional<int>(0));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "started");
  // The helper's last word, then the bridge's count of what it relayed.
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()), (std::vector<std::string>{"stopped", "relayed"}));
  EXPECT_EQ(std::count(events.begin(), events.end(), "levels"), 0);
}

}  // namespace
}  // namespace capture_core::system_audio
