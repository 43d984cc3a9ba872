// The microphone users read from a private PulseAudio server, with recordings of this test's own.
#include "capture-core/meeting_detect/pulse_mic_users.h"

#include "capture-helper/testing/pulse_server.h"
#include "testing/support/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace capture_core::meeting_detect::pulse {
namespace {

using namespace std::chrono_literals;
using capture_helper::testing::PulseServer;
using zemly::testing::ChildProcess;

// A recording of one source, as another application would make it.
std::unique_ptr<ChildProcess> record(const PulseServer& server, const std::string& device) {
  ChildProcess::Options options;
  options.env = {"PULSE_SERVER=" + server.address()};
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/parecord", "--raw", "--device=" + device, "/dev/null"}, options);
}

// How many recordings the server has (PULSE_SERVER names it).
std::size_t recordings() {
  FILE* listing = popen("pactl list short source-outputs", "r");
  if (!listing) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(listing)) != EOF;) lines += c == '\n';
  pclose(listing);
  return lines;
}

// Reads until the list holds `count` users or ten seconds pass (a new recording takes a moment to
// appear).
std::vector<MicUser> read_until(PulseMicUsers& users, std::size_t count) {
  std::vector<MicUser> last;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    auto read = users.read();
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().text);
    if (read.ok()) last = *read;
    if (last.size() >= count) break;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

TEST(PulseMicUsers, ARecordingOfTheMicrophoneIsListedAndOneOfAMonitorIsNot) {
  PulseServer server(PulseServer::standard_modules());
  setenv("PULSE_SERVER", server.address().c_str(), 1);

  PulseMicUsers users(/*own_pid=*/1 << 30);  // no process of this test counts as the application's
  EXPECT_EQ(read_until(users, 0), std::vector<MicUser>{});

  const auto of_monitor = record(server, "s48.monitor");
  const auto of_mic = record(server, "mic");
  for (const auto deadline = std::chrono::steady_clock::now() + 10s; recordings() < 2;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the recordings did not start";
    std::this_thread::sleep_for(50ms);
  }
  const auto listed = read_until(users, 1);
  EXPECT_EQ(listed, (std::vector<MicUser>{{std::nullopt, "parecord", of_mic->pid()}}));

  // The same recordings as the application's own children are left out.
  PulseMicUsers own(getpid());
  EXPECT_EQ(read_until(own, 0), std::vector<MicUser>{});
  unsetenv("PULSE_SERVER");
}

TEST(PulseMicUsers, NoSoundServerMeansUnsupportedUntilOneWasReached) {
  setenv("PULSE_SERVER", "unix:/nonexistent/zemly/native", 1);
  PulseMicUsers users(getpid());
  const auto read = users.read();
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().unsupported);
  EXPECT_FALSE(read.error().text.empty());
  unsetenv("PULSE_SERVER");
}

TEST(PulseMicUsers, AProcessDescendsFromItselfAndItsAncestors) {
  EXPECT_TRUE(descends_from(getpid(), getpid()));
  EXPECT_TRUE(descends_from(getpid(), getppid()));
  EXPECT_TRUE(descends_from(getpid(), 1));
  EXPECT_FALSE(descends_from(getppid(), getpid()));
  EXPECT_FALSE(descends_from(1 << 30, getpid()));
}

}  // namespace
}  // namespace capture_core::meeting_detect::pulse
