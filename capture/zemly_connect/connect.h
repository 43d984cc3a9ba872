#pragma once

#include "capture/ai/state.h"
#include "capture/keychain/keychain.h"
#include "capture/oauth/http.h"
#include "capture/oauth/token.h"
#include "capture/zemly_connect/state.h"
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace login {
class LoginState;
}

// Pairing this computer with the hosted account: the account's website approves it in the browser,
// the browser comes back to a loopback listener with a code, and the code is exchanged for the
// account key, which lives only in the keychain. Also the key's removal and the view of the pairing.
namespace zemly_connect {

// The hosted account as the setup names it: "https://" and a host, each as written.
struct Account {
  std::string site;
  std::string server;
};

// What one pairing hands to the key exchange.
struct Grant {
  std::string code;
  std::string verifier;
  std::string redirect_uri;
};

// {"site", "siteName", "connected", "connecting"}: "siteName" is the website's registrable domain.
struct ConnectView {
  std::optional<std::string> site;  // the website's host
  bool connected = false;
  bool connecting = false;
  nlohmann::ordered_json to_json() const;
  bool operator==(const ConnectView&) const = default;
};

// What the connect works with.
struct Services {
  ConnectState& state;
  login::LoginState& login;  // its keychain gate, and its host's keychain, browser, main window and data folder
  ai::AiState& ai;
  std::function<bool()> busy;
  std::filesystem::path machine_info = "/etc/machine-info";
  // Shows the website's page to open by hand, when no program could open the browser.
  std::function<void(const std::string&)> show_address = [](const std::string&) {};
};

// The checks of connect and disconnect before anything happens, in this order: the window, a
// meeting, a running pairing, a setup with an account website.
common::Result<Account> admitted(std::string_view window, bool busy, bool connecting,
                                 const ai::AiState::VendorOrError& vendor, bool for_disconnect);

// The whole pairing, blocking its thread up to 300 s for the browser; `connecting` is held by the caller.
common::Result<ConnectView> run_connect(Services services, const Account& account);

// The website's connect page and token route, asked with the device's name.
oauth::token::LoginConfig endpoints(std::string_view site, std::string_view device_name);

// The code exchanged for the account key at the token route.
common::Result<std::string> exchange_for_key(oauth::http::Client& http, const oauth::token::LoginConfig& endpoints,
                                             const Grant& grant);

// The HTTP client of the pairing: TLS with a 20 s limit per request, the headers "origin" (the
// site) and "x-portal-request", no proxy and no redirects followed.
std::unique_ptr<oauth::http::Client> pairing_client(std::string site);

ConnectView connect_view(const ai::AiState::VendorOrError& vendor, keychain::SecretStore& store, bool connecting);

// Removes the account key under the keychain gate; the diagnostic text of a refused removal.
common::Result<void> remove_key(std::mutex& gate, keychain::SecretStore& store);
std::string remove_answer(int status, std::string_view service);

}  // namespace zemly_connect
