#pragma once

#include "capture/keychain/keychain.h"

#include <string>
#include <variant>

// The saved connection in the keychain: service "com.vostrane.zemly.kest.calendar", account the
// provider ("google"), value the compact JSON {"account","refreshToken"}. The access token is never
// stored.
namespace calendar::secrets {

inline constexpr char kService[] = "com.vostrane.zemly.kest.calendar";
inline constexpr char kUnreadable[] = "keychain: the saved connection is unreadable";

struct StoredConnection {
  std::string account;
  std::string refresh_token;
  bool operator==(const StoredConnection&) const = default;
};

std::string value_of(const StoredConnection& connection);

// The entry of the provider; NotFound when there is none; "keychain: …" when it cannot be read or
// is not the JSON object above (both keys are required, others are ignored).
std::variant<StoredConnection, keychain::NotFound, keychain::Failure> read(keychain::SecretStore& store,
                                                                           const std::string& provider);
// Waits for a locked keyring to be unlocked until `stop` is set or the keyring's unlock wait passes.
keychain::Done write(keychain::SecretStore& store, const std::string& provider, const StoredConnection& connection,
                     const std::atomic<bool>& stop);
// A missing entry counts as removed. Asks for a locked keyring to be unlocked as `write` does.
keychain::Done remove(keychain::SecretStore& store, const std::string& provider, const std::atomic<bool>& stop);

}  // namespace calendar::secrets
