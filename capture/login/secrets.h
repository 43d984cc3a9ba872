#pragma once

#include "capture/keychain/keychain.h"
#include "capture/login/setup.h"
#include "common/result.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

// The sign-in's keychain entries, all under one service: the refresh token of the company sign-in
// per provider, and the hosted account's server and key.
namespace login::secrets {

inline constexpr char kService[] = "com.vostrane.zemly.kest.login";
inline constexpr char kAccountEntry[] = "zemly-account";

struct StoredLogin {
  std::string email;
  std::string name;
  std::string refresh_token;
  bool operator==(const StoredLogin&) const = default;
};

struct StoredAccount {
  std::string server;
  std::string key;
  bool operator==(const StoredAccount&) const = default;
};

// "google-cloud" or "microsoft-cloud".
const char* account_of(setup::LoginProvider provider);

// The value as it is stored: compact JSON, members in a fixed order.
std::string value_of(const StoredLogin& login);
std::string value_of(const StoredAccount& account);

// Nothing when there is no entry; an entry that is not the expected JSON is a failure.
common::Result<std::optional<StoredLogin>, keychain::Failure> read_at(keychain::SecretStore& store,
                                                                      const std::string& account);
// Waits for a locked keyring to be unlocked until `stop` is set or the store's unlock wait passes.
keychain::Done write_at(keychain::SecretStore& store, const std::string& account, const StoredLogin& login,
                        const std::atomic<bool>& stop);
// Asks for a locked keyring to be unlocked as `write_at` does.
keychain::Done delete_login(keychain::SecretStore& store, setup::LoginProvider provider, const std::atomic<bool>& stop);

common::Result<std::optional<StoredAccount>, keychain::Failure> read_account(keychain::SecretStore& store);
// Waits for a locked keyring to be unlocked until `stop` is set or the store's unlock wait passes.
keychain::Done write_account(keychain::SecretStore& store, const StoredAccount& account,
                             const std::atomic<bool>& stop);

// The user's sentence with the keychain's reason after it: "… (keychain: the keyring is locked)".
std::string with_reason(std::string_view sentence, const keychain::Failure& failure);

}  // namespace login::secrets
