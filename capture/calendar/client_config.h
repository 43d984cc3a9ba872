#pragma once

#include "capture/oauth/token.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// `oauth-clients.json`: the OAuth clients the company registered. Its Google block is read here
// (sign-in and calendar); the Microsoft block by the sign-in setup (login::setup::microsoft_ids).
namespace calendar::client_config {

// The text of "oauth-clients.json" in the application-data folder; nothing when there is no folder
// or the file cannot be read (absent, unreadable, not UTF-8).
std::optional<std::string> read_override_file(const std::optional<std::filesystem::path>& app_data);

// The Google client of the file's text: "google" > "clientId" and "clientSecret".
std::optional<oauth::token::OAuthClient> client_from(const std::optional<std::string>& text, bool secret_required);

// A client of a non-empty id; an empty secret counts as none. Texts are taken unchanged.
std::optional<oauth::token::OAuthClient> client(const std::optional<std::string>& id,
                                                const std::optional<std::string>& secret, bool secret_required);

// The calendar's clients, read at its start and after a setup import: only the providers that have
// a client are in the map (Google's needs its secret). `Provider` is the calendar model's enum; it stays a parameter so
// that the sign-in, which shares this reader, does not depend on the calendar model.
template <class Provider>
std::map<Provider, oauth::token::OAuthClient> load_clients(const std::optional<std::filesystem::path>& app_data) {
  std::map<Provider, oauth::token::OAuthClient> clients;
  if (auto google = client_from(read_override_file(app_data), true)) {
    clients.emplace(Provider::Google, std::move(*google));
  }
  return clients;
}

}  // namespace calendar::client_config
