#pragma once

#include "capture/keychain/keychain.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// An in-memory keychain for unit tests, whose reads, writes and removals can be made to fail, and
// whose writes and unlocks can be made to wait.
namespace fakes::secret_store {

class MemoryStore : public keychain::SecretStore {
 public:
  keychain::Read read(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (fail_reads_) return keychain::Failure{*fail_reads_};
    const auto found = entries_.find({service, account});
    if (found == entries_.end()) return keychain::NotFound{};
    return found->second;
  }
  // A held write waits, like a keyring whose unlock prompt nobody answers, until it is stopped or
  // the keyring's unlock wait has passed.
  keychain::Done write(const std::string& service, const std::string& account, const std::string& value,
                       const std::atomic<bool>& stop) override {
    std::unique_lock lock(mutex_);
    if (hold_writes_) return held(lock, stop);
    if (fail_writes_) return keychain::Failure{*fail_writes_};
    entries_[{service, account}] = value;
    return std::nullopt;
  }
  // The keyring counts as unlocked, unless writes are held: an unlock then waits as they do.
  keychain::Done unlock(const std::atomic<bool>& stop) override {
    std::unique_lock lock(mutex_);
    if (hold_writes_) return held(lock, stop);
    return std::nullopt;
  }
  // Empties an entry (as a removal nothing stops).
  keychain::Done remove(const std::string& service, const std::string& account) {
    return remove(service, account, keychain::kNoStop);
  }
  // Fills the store (as a write nothing stops).
  keychain::Done write(const std::string& service, const std::string& account, const std::string& value) {
    return write(service, account, value, keychain::kNoStop);
  }
  keychain::Done remove(const std::string& service, const std::string& account,
                        const std::atomic<bool>&) override {
    std::lock_guard lock(mutex_);
    if (fail_removes_) return keychain::Failure{*fail_removes_, remove_status_};
    entries_.erase({service, account});
    return std::nullopt;
  }

  // Failures with these texts from now on; nothing lets the calls succeed again.
  void fail_reads(std::optional<std::string> text) { set(fail_reads_, std::move(text)); }
  void fail_writes(std::optional<std::string> text) { set(fail_writes_, std::move(text)); }
  void fail_removes(std::optional<std::string> text, int status = keychain::kUnavailable) {
    set(fail_removes_, std::move(text));
    std::lock_guard lock(mutex_);
    remove_status_ = status;
  }

  // Writes from now on wait until their stop flag is set (or the unlock wait passes).
  void hold_writes() {
    std::lock_guard lock(mutex_);
    hold_writes_ = true;
  }
  // Waits (up to 60 s) until a write is held; whether one is.
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return held_ > 0; });
  }

  std::optional<std::string> value(const std::string& service, const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find({service, account});
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  keychain::Done held(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stop) {
    ++held_;
    changed_.notify_all();
    const auto give_up = std::chrono::steady_clock::now() + keychain::kUnlockWait;
    while (!stop && std::chrono::steady_clock::now() < give_up) changed_.wait_for(lock, std::chrono::milliseconds(10));
    --held_;
    return keychain::Failure{"keychain: the keyring is locked", keychain::kLocked};
  }

  void set(std::optional<std::string>& field, std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    field = std::move(text);
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> fail_reads_;
  std::optional<std::string> fail_writes_;
  std::optional<std::string> fail_removes_;
  int remove_status_ = keychain::kUnavailable;
  int reads_ = 0;
  bool hold_writes_ = false;
  int held_ = 0;
  std::condition_variable changed_;
};

}  // namespace fakes::secret_store
