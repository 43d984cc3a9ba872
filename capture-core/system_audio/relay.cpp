#include "capture-core/system_audio/relay.h"

#include <variant>

namespace capture_core::system_audio {

std::optional<int> relay(std::shared_ptr<sidecar::CancelToken> token, const std::filesystem::path& helper,
                         const RelaySinks& sinks) {
  auto queue = std::make_shared<sidecar::ChunkQueue>(kQueueChunks);
  auto handle = sidecar::spawn(helper, kOptions, queue, sinks.status);
  if (!handle) {
    sinks.status(kSpawnFailed);
    return std::nullopt;
  }
  token->on_cancel([queue] { queue->wake(); });
  for (;;) {
    auto next = queue->next(*token);
    auto* chunk = std::get_if<std::string>(&next);
    if (!chunk) break;
    sinks.pcm(std::move(*chunk));
  }
  token->on_cancel({});
  return (*handle)->kill();
}

}  // namespace capture_core::system_audio
