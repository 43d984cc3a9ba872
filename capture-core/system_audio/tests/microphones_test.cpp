// The sound server's microphones, against a private PulseAudio server whose devices come and go.
#include "capture-core/system_audio/microphones.h"

#include "capture-helper/testing/pulse_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace capture_core::system_audio {
namespace {

using capture_helper::testing::PulseServer;

// Sorted, so that the comparisons do not depend on the order in which the server lists its
// sources.
std::vector<std::string> names(const std::vector<Microphone>& microphones) {
  std::vector<std::string> out;
  for (const auto& microphone : microphones) out.push_back(microphone.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Microphones, TheServersSourcesThatAreNoMonitorAsTheyAreNowTwinsApartByName) {
  PulseServer server(PulseServer::standard_modules());
  setenv("PULSE_SERVER", server.address().c_str(), 1);
  // Both twins record from a monitor but are sources of their own, so they must be listed; with
  // one description for both, only the names tell them apart.
  for (const char* twin : {"desk_a", "desk_b"}) {
    ASSERT_TRUE(server.pactl({"load-module", "module-remap-source", "master=micsink.monitor", std::string("source_name=") + twin,
                              "source_properties=device.description=DeskMic"}));
  }
  auto listed = list_microphones();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"desk_a", "desk_b", "mic"}));
  for (const auto& microphone : *listed) {
    if (microphone.name != "mic") EXPECT_EQ(microphone.description, "DeskMic") << microphone.name;
  }

  // A device that goes is gone from the next list.
  ASSERT_TRUE(server.pactl({"unload-module", "module-remap-source"}));
  // Unloading by module name removes every instance, "mic" along with the twins. The empty list is
  // still a success, unlike the missing server in the next test.
  listed = list_microphones();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed), std::vector<std::string>{});
  unsetenv("PULSE_SERVER");
}

TEST(Microphones, NoServerIsAnError) {
  // An explicit address keeps the call from finding the user's own server, which would make it
  // succeed.
  setenv("PULSE_SERVER", "unix:/nonexistent/zemly-no-server", 1);
  EXPECT_FALSE(list_microphones());
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace capture_core::system_audio
