#pragma once

#include "capture-core/sidecar/sidecar.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// One connection of the system-audio bridge: the capture helper started for the meeting's sound, both
// sides apart (the microphone and the computer's sound as the two channels of one stream, on one
// timeline), its PCM relayed to the web UI and its status lines to every window, until the connection is
// cancelled. A helper that ends by itself while the meeting runs (killed, crashed) is started again at
// once with the same options, and the time it was gone goes out as silence, said as a gap of both sides,
// so the recordings keep the meeting's clock; one that then ends as soon as it starts (the sound server
// away) is started again after growing pauses, and one that keeps doing so ends the connection. At its end everything the helper wrote still goes out, then an empty chunk, which tells
// the UI that no more sound comes; a last status line says how much was relayed and dropped.
namespace capture_core::system_audio {

// The PCM's frames: a 16-bit sample of the microphone, then one of the computer's sound.
inline constexpr std::size_t kFrameBytes = 4;
// Frames a second.
inline constexpr std::size_t kRate = 24000;

// The options line: both sides apart, from the microphone named `mic` (a source's name or description)
// or the default one.
std::string options_line(const std::optional<std::string>& mic);
// The status the bridge reports itself when the helper cannot be started.
inline constexpr const char* kSpawnFailed = R"({"event":"spawn_failed"})";
// PCM chunks waiting for the relay, about 30 s of the helper's pieces (it writes about a hundred a
// second); more are dropped, and each drop is reported as a status line.
inline constexpr std::size_t kQueueChunks = 3000;

// A helper that ran less than this before it ended ended "at once".
inline constexpr std::chrono::steady_clock::duration kSteadyRun = std::chrono::seconds(10);
// Helpers in a row that may end at once and still be started again; the next one ending so ends the
// connection.
inline constexpr int kQuickEndsAllowed = 15;
// The pause before starting again after the first helper in a row that ended at once; it doubles with
// each one more, up to kLongestPause. A helper ends at once while the sound server is away (restarting
// with it, or killed with it): the pauses give the server about 14 s to come back, and once it is back
// the helper records again within a second.
inline constexpr std::chrono::steady_clock::duration kFirstPause = std::chrono::milliseconds(250);
inline constexpr std::chrono::steady_clock::duration kLongestPause = std::chrono::seconds(1);

// Whether a helper that ended by itself is started again, and after what pause: at once after a run of
// kSteadyRun or more, else up to kQuickEndsAllowed times in a row, each after a longer pause; none when
// it is not started again.
class Restarts {
 public:
  std::optional<std::chrono::steady_clock::duration> again(std::chrono::steady_clock::duration ran_for);

 private:
  int quick_ends_ = 0;
};

// The frames of silence that put a helper's first chunk of `first_frames` in its place on the meeting's
// clock, `since_last` after the previous helper's last chunk came: the chunk ends as it comes.
std::size_t missing_frames(std::chrono::steady_clock::duration since_last, std::size_t first_frames);

struct RelaySinks {
  // One PCM chunk (whole frames) for the UI, or the empty end; a failed send is the sink's own business.
  std::function<void(std::string chunk)> pcm;
  // One status line of the helper, kSpawnFailed, or the bridge's own {"event":"dropped","bytes"},
  // {"event":"helper-ended","status" (null for a signal),"restarting"}, {"event":"gap","side","seconds"}
  // for the time a helper was gone, and {"event":"relayed","bytes","droppedBytes"}; called from the
  // helper's error reader too.
  std::function<void(const std::string& line)> status;
};

// Runs one connection to its end on the calling thread; blocks until the token is cancelled or the
// helper ends for good, then stops the helper and relays what it wrote until then. The last helper's
// exit status when it ended by itself (tests and diagnostics); none when it could not be started or a
// signal ended it.
std::optional<int> relay(std::shared_ptr<sidecar::CancelToken> token, const std::filesystem::path& helper,
                         const std::string& options, const RelaySinks& sinks);

}  // namespace capture_core::system_audio
