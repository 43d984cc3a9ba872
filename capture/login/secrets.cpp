/*
 * Turns sign-ins and hosted accounts into JSON text for the keychain and back. Both kinds of entry
 * share kService and differ in the account name, which for a sign-in follows from the provider.
 * Reading has three results: a value, an empty optional when there is no entry, and a failure when
 * the store fails or the text is not the expected object. No state is kept here; the caller
 * supplies the store.
 */
#include "capture/login/secrets.h"

#include <nlohmann/json.hpp>

namespace login::secrets {
namespace {

using nlohmann::ordered_json;

// The text members of a stored JSON object, in order; nothing when the value is not such an object.
std::optional<std::vector<std::string>> members(const std::string& value, std::initializer_list<const char*> keys) {
  // With exceptions turned off, malformed text parses to a discarded value, which is not an
  // object, so the same check refuses it.
  const auto json = nlohmann::json::parse(value, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  std::vector<std::string> out;
  for (const char* key : keys) {
    const auto it = json.find(key);
    // One missing or non-text member refuses the whole value, so a returned vector has one entry
    // per key, in key order, and callers index it without a size check.
    if (it == json.end() || !it->is_string()) return std::nullopt;
    out.push_back(it->get<std::string>());
  }
  return out;
}

}  // namespace

// Saved entries are found by these names: changing one would leave existing sign-ins out of reach.
const char* account_of(setup::LoginProvider provider) {
  return provider == setup::LoginProvider::Google ? "google-cloud" : "microsoft-cloud";
}

std::string value_of(const StoredLogin& login) {
  ordered_json out;
  out["email"] = login.email;
  out["name"] = login.name;
  out["refreshToken"] = login.refresh_token;
  return out.dump();
}

std::string value_of(const StoredAccount& account) {
  ordered_json out;
  out["server"] = account.server;
  out["key"] = account.key;
  return out.dump();
}

common::Result<std::optional<StoredLogin>, keychain::Failure> read_at(keychain::SecretStore& store,
                                                                      const std::string& account) {
  auto read = store.read(kService, account);
  if (auto* failure = std::get_if<keychain::Failure>(&read)) return common::err(*failure);
  if (std::holds_alternative<keychain::NotFound>(read)) return std::optional<StoredLogin>();
  const auto fields = members(std::get<std::string>(read), {"email", "name", "refreshToken"});
  if (!fields) return common::err(keychain::Failure{"keychain: the saved sign-in is unreadable"});
  return std::optional(StoredLogin{(*fields)[0], (*fields)[1], (*fields)[2]});
}

keychain::Done write_at(keychain::SecretStore& store, const std::string& account, const StoredLogin& login,
                        const std::atomic<bool>& stop) {
  return store.write(kService, account, value_of(login), stop);
}

keychain::Done delete_login(keychain::SecretStore& store, setup::LoginProvider provider,
                            const std::atomic<bool>& stop) {
  return store.remove(kService, account_of(provider), stop);
}

common::Result<std::optional<StoredAccount>, keychain::Failure> read_account(keychain::SecretStore& store) {
  auto read = store.read(kService, kAccountEntry);
  if (auto* failure = std::get_if<keychain::Failure>(&read)) return common::err(*failure);
  if (std::holds_alternative<keychain::NotFound>(read)) return std::optional<StoredAccount>();
  const auto fields = members(std::get<std::string>(read), {"server", "key"});
  if (!fields) return common::err(keychain::Failure{"keychain: the saved account is unreadable"});
  return std::optional(StoredAccount{(*fields)[0], (*fields)[1]});
}

keychain::Done write_account(keychain::SecretStore& store, const StoredAccount& account,
                             const std::atomic<bool>& stop) {
  std::string value;
  // Dumping throws type_error on a string that is not valid UTF-8; catching it here turns that
  // into an ordinary failure before the store is touched.
  try {
    value = value_of(account);
  } catch (const nlohmann::json::type_error&) {  // not UTF-8
    return keychain::Failure{"keychain: the account cannot be saved"};
  }
  return store.write(kService, kAccountEntry, value, stop);
}

std::string with_reason(std::string_view sentence, const keychain::Failure& failure) {
  return std::string(sentence) + " (" + failure.text + ")";
}

}  // namespace login::secrets
