/*
 * Translates between a saved connection and the text of one keychain entry per provider. What
 * value_of writes, read must accept, so the two key names have to change together. Errors of the
 * store are passed on, and a malformed entry becomes a failure of its own.
 */
#include "capture/calendar/secrets.h"

#include "common/json_strict.h"

#include <nlohmann/json.hpp>

namespace calendar::secrets {

std::string value_of(const StoredConnection& connection) {
  nlohmann::ordered_json out;
  out["account"] = connection.account;
  out["refreshToken"] = connection.refresh_token;
  return out.dump();
}

std::variant<StoredConnection, keychain::NotFound, keychain::Failure> read(keychain::SecretStore& store,
                                                                           const std::string& provider) {
  auto found = store.read(kService, provider);
  if (auto* failure = std::get_if<keychain::Failure>(&found)) return *failure;
  // Kept apart from a failure: nothing saved is an ordinary state, an unreadable entry is not.
  if (std::holds_alternative<keychain::NotFound>(found)) return keychain::NotFound{};
  const auto parsed = common::json_strict::parse(std::get<std::string>(found), {.allow_duplicate_keys = true});
  // Null when parsing failed, since the result then holds the error alternative.
  const auto* value = std::get_if<nlohmann::json>(&parsed);
  if (!value || !value->is_object()) return keychain::Failure{kUnreadable};
  const auto account = value->find("account");
  const auto token = value->find("refreshToken");
  // The end checks come first because an end iterator must not be dereferenced.
  if (account == value->end() || !account->is_string() || token == value->end() || !token->is_string()) {
    return keychain::Failure{kUnreadable};
  }
  return StoredConnection{account->get<std::string>(), token->get<std::string>()};
}

keychain::Done write(keychain::SecretStore& store, const std::string& provider, const StoredConnection& connection,
                     const std::atomic<bool>& stop) {
  return store.write(kService, provider, value_of(connection), stop);
}

keychain::Done remove(keychain::SecretStore& store, const std::string& provider, const std::atomic<bool>& stop) {
  return store.remove(kService, provider, stop);
}

}  // namespace calendar::secrets
