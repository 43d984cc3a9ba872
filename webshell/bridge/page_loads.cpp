#include "bridge/page_loads.h"

namespace webshell::bridge {

std::optional<std::chrono::milliseconds> PageLoads::ended(Clock::time_point now) {
  const bool was_up = committed_at_ && now - *committed_at_ >= kSteady;
  // The end that starts a row is the page's own, whether it had loaded or not; each end after it in
  // the row is a load again that did not come up.
  ends_ = was_up || !in_row_ ? 0 : ends_ + 1;
  in_row_ = true;
  committed_at_.reset();
  if (ends_ >= kMaxLoads) return std::nullopt;
  return kFirstPause * (1 << ends_);
}

}  // namespace webshell::bridge
