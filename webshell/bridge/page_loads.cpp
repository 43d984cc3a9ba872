#include "bridge/page_loads.h"

namespace webshell::bridge {

std::optional<std::chrono::milliseconds> PageLoads::ended(Clock::time_point now) {
  const bool was_up = committed_at_ && now - *committed_at_ >= kSteady;
  ends_ = was_up ? 1 : ends_ + 1;
  committed_at_.reset();
  if (ends_ > kMaxLoads) return std::nullopt;
  return kFirstPause * (1 << (ends_ - 1));
}

}  // namespace webshell::bridge
