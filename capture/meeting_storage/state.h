#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace meeting_storage {

// Storage switched off for one sign-in session after the storage refused it.
struct Latch {
  std::string reason;
  std::uint64_t session = 0;

  bool operator==(const Latch&) const = default;
};

// Storage sync's state for the whole process.
class StorageState {
 public:
  std::optional<Latch> latch() const {
    std::lock_guard lock(latch_mutex_);
    return latch_;
  }
  void set_latch(std::optional<Latch> latch) {
    std::lock_guard lock(latch_mutex_);
    latch_ = std::move(latch);
  }

  // Held for the length of a folder run or a sweep: one runs at a time, the next waits.
  std::mutex& sync_lock() { return sync_; }

 private:
  mutable std::mutex latch_mutex_;  // held only to copy, set or clear the latch
  std::optional<Latch> latch_;      // memory only: a restart forgets it
  std::mutex sync_;
};

}  // namespace meeting_storage
