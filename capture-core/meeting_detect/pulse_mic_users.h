#pragma once

#include "capture-core/meeting_detect/mic_users.h"

#include <sys/types.h>

#include <memory>

// The microphone users on Linux: PulseAudio's recording streams (PipeWire serves the same API) that
// record from a real source, not from a monitor of an output, and are not paused; each stream's process
// named by /proc/<pid>/comm and mapped to the application identifiers of the app table.
namespace capture_core::meeting_detect::pulse {

class PulseMicUsers final : public MicUserSource {
 public:
  // Streams of `own_pid` and of every process below it (the application's web processes, which record
  // the microphone for its own pages) are left out.
  explicit PulseMicUsers(pid_t own_pid);
  ~PulseMicUsers() override;

  // One connection to the sound server is kept across reads; a broken one is made again at the next.
  // Fails as unsupported while no connection has ever been made (no sound server here).
  common::Result<std::vector<MicUser>, MicReadError> read() override;

 private:
  class Connection;
  pid_t own_pid_;
  std::unique_ptr<Connection> connection_;
  bool ever_connected_ = false;
};

// Whether `pid` is `ancestor` or a process below it, by the parent links of /proc.
bool descends_from(pid_t pid, pid_t ancestor);

}  // namespace capture_core::meeting_detect::pulse
