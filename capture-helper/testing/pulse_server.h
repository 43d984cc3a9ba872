#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "testing/support/temp_dir.h"

// A private PulseAudio server for tests and benchmarks: its own socket and state in a temporary folder,
// started as a child process and stopped by its process id. Works as root (a user-mode daemon that
// never exits by itself and never autospawns). With ZEMLY_TEST_SOUND_SERVER=pipewire (scripts/testenv
// run --pipewire) it is a private PipeWire spoken to through pipewire-pulse instead (scripts/pipewire-server).
namespace capture_helper::testing {

class PulseServer {
 public:
  // Starts the server with these modules, each "module-name arg=value ...", and waits until it answers.
  // Throws std::runtime_error when it does not start.
  explicit PulseServer(const std::vector<std::string>& modules);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The address for PULSE_SERVER.
  const std::string& address() const { return address_; }

  // Ends the server and starts it again on the same address with the same modules once `down` has
  // passed.
  void restart(std::chrono::milliseconds down);

  // The server's processes: the one started and every process it started (PipeWire's are several), for a
  // test to stop and continue them as a machine going to sleep would.
  std::vector<pid_t> processes() const;

  // Runs pactl against this server; true when it exits with status 0.
  bool pactl(const std::vector<std::string>& args) const;
  // Runs pactl against this server and returns what it printed, or nothing when it failed.
  std::optional<std::string> pactl_output(const std::vector<std::string>& args) const;

  // The usual server of the tests: sinks "s48" (48 kHz stereo, the default) and "s44" (44.1 kHz stereo),
  // and a microphone "mic" (48 kHz mono, the default source) fed by the sink "micsink". All in float.
  static std::vector<std::string> standard_modules();

 private:
  void start();
  void start_pulseaudio(const std::vector<std::string>& modules);
  void start_pipewire(const std::vector<std::string>& modules);
  void wait_until_it_answers();
  // pipewire-pulse answers a module's load before it lists the module's devices: a new server is ready
  // once it lists them. (A restarted one is left to the test, which makes its devices again meanwhile.)
  void wait_until_listed(const std::vector<std::string>& modules);
  void stop();

  zemly::testing::TempDir folder_{"zemly-pulse"};
  std::vector<std::string> modules_;
  std::string address_;
  pid_t pid_ = -1;
};

// Runs a program and waits for it; its exit status, or -1 when it could not run. `env` adds variables.
int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// The environment of this process with `extra` ("NAME=value") added or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& extra);

}  // namespace capture_helper::testing
