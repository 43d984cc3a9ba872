#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// The desktop keyring (Secret Service) as a store of generic passwords, each named by a service
// and an account, like the keychain of the platform the product comes from. A locked entry or a
// missing keyring service is an error, never "no entry"; a locked keyring without the entry has "no
// entry" (the keyring finds locked entries by name). There is no fallback to a plain file. Every call blocks:
// run it on a blocking thread, never on the GTK main thread.
namespace keychain {

// How long a write or an unlock waits for a locked keyring to be unlocked (the user answering its
// prompt).
inline constexpr std::chrono::seconds kUnlockWait{60};

// The stop flag of a write that nothing but its time limit ends.
inline constexpr std::atomic<bool> kNoStop{false};
// The stop flag of a call that must not prompt: a locked keyring fails it at once.
inline constexpr std::atomic<bool> kNoPrompt{true};

struct NotFound {};

// The statuses a caller tells apart, in the keychain codes of the platform the design comes from.
inline constexpr int kLocked = -25308;       // the keyring is locked and is not unlocked here
inline constexpr int kCancelled = -128;      // the user dismissed the keyring's prompt
inline constexpr int kUnavailable = -25291;  // any other failure: no keyring service, a broken answer

struct Failure {
  std::string text;  // "keychain: …"
  int status = kUnavailable;
  bool operator==(const Failure&) const = default;
};

using Read = std::variant<std::string, NotFound, Failure>;
// Nothing when the step succeeded.
using Done = std::optional<Failure>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Read read(const std::string& service, const std::string& account) = 0;
  // Adds the entry or replaces its value. A locked keyring is first unlocked as `unlock` does.
  virtual Done write(const std::string& service, const std::string& account, const std::string& value,
                     const std::atomic<bool>& stop) = 0;
  // Asks the user to unlock a locked keyring and waits for the answer no longer than the store's
  // unlock wait, ending at once when `stop` is set (from another thread): either way the failure is
  // "keychain: the keyring is locked". The prompt of a wait that ended stays with the user; when
  // they answer it later, the keyring is unlocked and nothing else happens.
  virtual Done unlock(const std::atomic<bool>& stop) = 0;
  // Deletes the entry; an entry that is not there counts as deleted. A locked entry's keyring is
  // first unlocked as `unlock` does: a removal it refused is a failure, never a success that left
  // the entry in place.
  virtual Done remove(const std::string& service, const std::string& account, const std::atomic<bool>& stop) = 0;
};

// The Secret Service through libsecret, with a schema of the attributes "service" and "account", so
// `secret-tool lookup service <service> account <account>` finds the same entries.
std::unique_ptr<SecretStore> secret_service(std::chrono::milliseconds unlock_wait = kUnlockWait);

}  // namespace keychain
