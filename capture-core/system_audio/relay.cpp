#include "capture-core/system_audio/relay.h"

#include <nlohmann/json.hpp>

#include <variant>

namespace capture_core::system_audio {
namespace {

// Relays the queue's chunks until it is closed and empty or the token is cancelled, with a status
// line for each drop seen meanwhile. Counts the bytes relayed.
void forward(sidecar::ChunkQueue& queue, const sidecar::CancelToken& token, const RelaySinks& sinks,
             std::size_t& relayed, std::size_t& dropped) {
  for (;;) {
    auto next = queue.next(token);
    if (const std::size_t now = queue.dropped_bytes(); now > dropped) {
      sinks.status(nlohmann::ordered_json{{"event", "dropped"}, {"bytes", now - dropped}}.dump());
      dropped = now;
    }
    auto* chunk = std::get_if<std::string>(&next);
    if (!chunk) return;
    relayed += chunk->size();
    sinks.pcm(std::move(*chunk));
  }
}

}  // namespace

std::string options_line(const std::optional<std::string>& mic) {
  nlohmann::ordered_json options{{"includeMic", true}, {"sides", true}};
  if (mic && !mic->empty()) options["micDeviceUID"] = *mic;
  return options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<int> relay(std::shared_ptr<sidecar::CancelToken> token, const std::filesystem::path& helper,
                         const std::string& options, const RelaySinks& sinks) {
  auto queue = std::make_shared<sidecar::ChunkQueue>(kQueueChunks);
  auto handle = sidecar::spawn(helper, options, queue, sinks.status, kFrameBytes);
  if (!handle) {
    sinks.status(kSpawnFailed);
    return std::nullopt;
  }
  std::size_t relayed = 0;
  std::size_t dropped = 0;
  token->on_cancel([queue] { queue->wake(); });
  forward(*queue, *token, sinks, relayed, dropped);
  token->on_cancel({});
  const auto status = (*handle)->kill();
  // The helper has ended and its reader has closed the queue: what it wrote before the stop still
  // goes out, then the end.
  forward(*queue, sidecar::CancelToken{}, sinks, relayed, dropped);
  sinks.status(nlohmann::ordered_json{{"event", "relayed"}, {"bytes", relayed}, {"droppedBytes", dropped}}.dump());
  sinks.pcm({});
  return status;
}

}  // namespace capture_core::system_audio
