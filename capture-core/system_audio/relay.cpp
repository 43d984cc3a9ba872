#include "capture-core/system_audio/relay.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <variant>

namespace capture_core::system_audio {
namespace {

using Clock = std::chrono::steady_clock;

// What one connection relayed so far, across its helpers.
struct Tally {
  std::size_t relayed = 0;
  std::size_t dropped = 0;
  // When the last chunk came; none before the connection's first sound.
  std::optional<Clock::time_point> last_chunk;
};

void send_gap(const RelaySinks& sinks, std::size_t frames) {
  const double seconds = std::round(static_cast<double>(frames) / kRate * 1000.0) / 1000.0;
  for (const char* side : {"you", "them"}) {
    sinks.status(nlohmann::ordered_json{{"event", "gap"}, {"side", side}, {"seconds", seconds}}.dump());
  }
}

// Silence for the time the previous helper was gone, before the first chunk of the helper started in
// its place, said as a gap of both sides as the helper says its own; the chunks of silence are at most
// a second long each.
void fill_gap(const RelaySinks& sinks, std::size_t frames, Tally& tally) {
  if (frames == 0) return;
  send_gap(sinks, frames);
  for (std::size_t left = frames; left > 0;) {
    const std::size_t now = std::min<std::size_t>(left, kRate);
    sinks.pcm(std::string(now * kFrameBytes, '\0'));
    tally.relayed += now * kFrameBytes;
    left -= now;
  }
}

// Relays the queue's chunks until it is closed and empty or the token is cancelled, with a status
// line for each drop seen meanwhile. While `gap_pending`, the next chunk follows a helper that was
// gone: the time since the last chunk, less the chunk's own length, is filled with silence first.
void forward(sidecar::ChunkQueue& queue, const sidecar::CancelToken& token, const RelaySinks& sinks, Tally& tally,
             std::size_t& queue_dropped, bool& gap_pending) {
  for (;;) {
    auto next = queue.next(token);
    if (const std::size_t now = queue.dropped_bytes(); now > queue_dropped) {
      sinks.status(nlohmann::ordered_json{{"event", "dropped"}, {"bytes", now - queue_dropped}}.dump());
      tally.dropped += now - queue_dropped;
      queue_dropped = now;
    }
    auto* chunk = std::get_if<std::string>(&next);
    if (!chunk) return;
    const auto arrived = Clock::now();
    if (std::exchange(gap_pending, false) && tally.last_chunk) {
      fill_gap(sinks, missing_frames(arrived - *tally.last_chunk, chunk->size() / kFrameBytes), tally);
    }
    tally.last_chunk = arrived;
    tally.relayed += chunk->size();
    sinks.pcm(std::move(*chunk));
  }
}

// One helper of the connection, from its start to its end; its exit status as kill() gives it, or
// none and kSpawnFailed said when it could not be started.
struct Run {
  bool started = false;
  std::optional<int> status;
};

Run run_helper(const std::shared_ptr<sidecar::CancelToken>& token, const std::filesystem::path& helper,
               const std::string& options, const RelaySinks& sinks, Tally& tally, bool gap_pending) {
  auto queue = std::make_shared<sidecar::ChunkQueue>(kQueueChunks);
  auto handle = sidecar::spawn(helper, options, queue, sinks.status, kFrameBytes);
  if (!handle) {
    sinks.status(kSpawnFailed);
    return {};
  }
  std::size_t queue_dropped = 0;
  token->on_cancel([queue] { queue->wake(); });
  forward(*queue, *token, sinks, tally, queue_dropped, gap_pending);
  token->on_cancel({});
  const auto status = (*handle)->kill();
  // The helper has ended and its reader has closed the queue: what it wrote before the stop still
  // goes out.
  forward(*queue, sidecar::CancelToken{}, sinks, tally, queue_dropped, gap_pending);
  return {true, status};
}

// Waits `pause`, ended early by a cancel; false when the token was cancelled.
bool wait_unless_cancelled(sidecar::CancelToken& token, Clock::duration pause) {
  std::mutex mutex;
  std::condition_variable woken;
  token.on_cancel([&] {
    const std::lock_guard lock(mutex);
    woken.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    woken.wait_for(lock, pause, [&] { return token.cancelled(); });
  }
  token.on_cancel({});
  return !token.cancelled();
}

}  // namespace

std::size_t missing_frames(std::chrono::steady_clock::duration since_last, std::size_t first_frames) {
  const auto gone = std::chrono::duration_cast<std::chrono::microseconds>(since_last).count();
  const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(0, gone) * kRate / 1'000'000);
  return frames > first_frames ? frames - first_frames : 0;
}

std::optional<std::chrono::steady_clock::duration> Restarts::again(std::chrono::steady_clock::duration ran_for) {
  quick_ends_ = ran_for < kSteadyRun ? quick_ends_ + 1 : 0;
  if (quick_ends_ > kQuickEndsAllowed) return std::nullopt;
  if (quick_ends_ == 0) return Clock::duration::zero();
  return std::min<Clock::duration>(kFirstPause * (1 << std::min(quick_ends_ - 1, 8)), kLongestPause);
}

std::string options_line(const std::optional<std::string>& mic) {
  nlohmann::ordered_json options{{"includeMic", true}, {"sides", true}};
  if (mic && !mic->empty()) options["micDeviceUID"] = *mic;
  return options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<int> relay(std::shared_ptr<sidecar::CancelToken> token, const std::filesystem::path& helper,
                         const std::string& options, const RelaySinks& sinks) {
  Tally tally;
  Restarts restarts;
  std::optional<int> status;
  for (bool restarted = false;; restarted = true) {
    const auto started_at = Clock::now();
    const Run run = run_helper(token, helper, options, sinks, tally, restarted);
    status = run.status;
    if (!run.started && !restarted) return status;
    // A helper that ends before the meeting's first sound failed to start: the page hears that from
    // its own words. One that ends while the meeting runs is started again with the same options, at
    // once after a steady run, after a growing pause while it keeps ending as soon as it starts (the
    // sound server away), until it has done so too often.
    if (!run.started || token->cancelled() || !tally.last_chunk) break;
    const auto pause = restarts.again(Clock::now() - started_at);
    nlohmann::ordered_json ended{{"event", "helper-ended"}, {"status", nullptr}, {"restarting", pause.has_value()}};
    if (status) ended["status"] = *status;
    sinks.status(ended.dump());
    if (!pause || !wait_unless_cancelled(*token, *pause)) break;
  }
  sinks.status(
      nlohmann::ordered_json{{"event", "relayed"}, {"bytes", tally.relayed}, {"droppedBytes", tally.dropped}}.dump());
  sinks.pcm({});
  return status;
}

}  // namespace capture_core::system_audio
