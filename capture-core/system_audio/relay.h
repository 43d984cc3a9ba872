#pragma once

#include "capture-core/sidecar/sidecar.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// One connection of the system-audio bridge: the capture helper started for the meeting's sound, both
// sides apart (the microphone and the computer's sound as the two channels of one stream, on one
// timeline), its PCM relayed to the web UI and its status lines to every window, until the connection is
// cancelled or the helper ends. At its end everything the helper wrote still goes out, then an empty
// chunk, which tells the UI that no more sound comes; a last status line says how much was relayed
// and dropped.
namespace capture_core::system_audio {

// The PCM's frames: a 16-bit sample of the microphone, then one of the computer's sound.
inline constexpr std::size_t kFrameBytes = 4;

// The options line: both sides apart, from the microphone named `mic` (a source's name or description)
// or the default one.
std::string options_line(const std::optional<std::string>& mic);
// The status the bridge reports itself when the helper cannot be started.
inline constexpr const char* kSpawnFailed = R"({"event":"spawn_failed"})";
// PCM chunks waiting for the relay, about 30 s of the helper's pieces (it writes about a hundred a
// second); more are dropped, and each drop is reported as a status line.
inline constexpr std::size_t kQueueChunks = 3000;

struct RelaySinks {
  // One PCM chunk (whole frames) for the UI, or the empty end; a failed send is the sink's own business.
  std::function<void(std::string chunk)> pcm;
  // One status line of the helper, kSpawnFailed, or the bridge's own {"event":"dropped","bytes"} and
  // {"event":"relayed","bytes","droppedBytes"}; called from the helper's error reader too.
  std::function<void(const std::string& line)> status;
};

// Runs one connection to its end on the calling thread; blocks until the token is cancelled or the
// helper's output ends, then stops the helper and relays what it wrote until then. Its exit status
// when it ended by itself (tests and diagnostics); none when it could not be started or a signal
// ended it.
std::optional<int> relay(std::shared_ptr<sidecar::CancelToken> token, const std::filesystem::path& helper,
                         const std::string& options, const RelaySinks& sinks);

}  // namespace capture_core::system_audio
