#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace meeting_storage {

// Storage switched off for one sign-in session after the storage refused it.
struct Latch {
  std::string reason;
  std::uint64_t session = 0;

  bool operator==(const Latch&) const = default;
};

// The meeting folders whose run is under way: one run per folder at a time, the runs of different
// folders side by side, so one slow meeting holds no other.
class FolderClaims {
 public:
  // Holds a folder until it goes.
  class Claim {
   public:
    Claim(FolderClaims& claims, std::string name) : claims_(&claims), name_(std::move(name)) {}
    Claim(Claim&& other) noexcept : claims_(std::exchange(other.claims_, nullptr)), name_(std::move(other.name_)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (claims_) claims_->release(name_);
    }

   private:
    FolderClaims* claims_;
    std::string name_;
  };

  // Waits while another run holds the folder.
  Claim claim(const std::string& name) {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_.contains(name); });
    held_.insert(name);
    return {*this, name};
  }
  // None while another run holds the folder.
  std::optional<Claim> try_claim(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (!held_.insert(name).second) return std::nullopt;
    return std::optional<Claim>(std::in_place, *this, name);
  }

 private:
  void release(const std::string& name) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(name);
    }
    released_.notify_all();
  }

  std::mutex mutex_;  // held only to look up, add or remove a name
  std::condition_variable released_;
  std::set<std::string> held_;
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

  // The folders whose run is under way.
  FolderClaims& folders() { return folders_; }

 private:
  mutable std::mutex latch_mutex_;  // held only to copy, set or clear the latch
  std::optional<Latch> latch_;      // memory only: a restart forgets it
  FolderClaims folders_;
};

}  // namespace meeting_storage
