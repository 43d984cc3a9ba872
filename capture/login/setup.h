#pragma once

#include "capture/oauth/id_token.h"
#include "capture/oauth/token.h"
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the two setup files (`ai.json` and `oauth-clients.json`) make of the sign-in: no setup, an
// invalid one with its reason, the hosted account service, or a company sign-in ready to use,
// with the destination of AI and storage requests that the UI shows.
namespace login::setup {

enum class LoginProvider { Google, Microsoft };

// Who signed in, as the ID token names them.
struct Identity {
  std::string email;
  std::string name;
  bool operator==(const Identity&) const = default;
};

struct Refusal {
  std::string reason;
  bool operator==(const Refusal&) const = default;
};

struct LoginSetup {
  LoginProvider provider = LoginProvider::Google;
  // Google: the Workspace domain the "hd" claim must name; Microsoft: the directory (tenant) id.
  std::string expected_identity;
  oauth::token::OAuthClient client;
  oauth::token::LoginConfig config;

  // Checks a new ID token's claims against the setup.
  common::Result<Identity, Refusal> accept(const oauth::id_token::IdClaims& claims) const;
};

struct StorageDestination {
  std::string account;
  std::string container;
};

// Where AI and storage requests go; the UI's preview and status show it.
struct Destination {
  std::string vendor;  // "azure", "google" or "zemly"
  std::optional<std::string> host;
  std::optional<std::string> region;
  std::optional<std::string> project;
  std::string provider;  // "microsoft", "google" or "none"
  std::optional<std::string> domain;
  std::optional<std::string> tenant_id;
  std::optional<StorageDestination> storage;

  // Every member in a fixed order, an absent one as null.
  nlohmann::ordered_json to_json() const;
};

struct SetupOutcome {
  enum class State { None, Invalid, Ready, Account };
  State state = State::None;
  std::string reason;                      // Invalid only
  std::optional<Destination> destination;  // Ready and Account
  std::optional<LoginSetup> setup;         // Ready only

  // The setup as the UI sees it: {"state", "reason", "destination"}.
  nlohmann::ordered_json to_json() const;
};

// From the application-data folder: `ai.json` there, or the built-in hosted-account default when
// it is missing or no folder is known.
SetupOutcome setup_from_folder(const std::optional<std::filesystem::path>& app_data,
                               const std::optional<std::string>& clients_text);
// From a given `ai.json` text (setup files picked for import); a blank text is no setup.
SetupOutcome setup_from_text(std::string_view ai_text, const std::optional<std::string>& clients_text);

struct MicrosoftIds {
  std::string tenant;
  oauth::token::OAuthClient client;  // never with a secret
};
// The Microsoft block of `oauth-clients.json`, or the reason it cannot be used.
common::Result<MicrosoftIds, Refusal> microsoft_ids(const std::optional<std::string>& clients_text);

// The host-name rule that `ai.json`'s addresses follow too.
bool domain_ok(std::string_view text);

// The user's reason for a refresh token the provider declared dead.
std::string dead_reason(LoginProvider provider, std::string_view description);

}  // namespace login::setup
