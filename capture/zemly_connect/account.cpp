/*
 * Hands the main window the hosted account's server and key when a meeting starts. The window, the
 * setup and the saved key are checked in that order, so the keychain is not read for another
 * window or a setup without a hosted account.
 */
#include "capture/zemly_connect/account.h"

#include "capture/login/secrets.h"

namespace zemly_account {

nlohmann::ordered_json AccountForStart::to_json() const {
  nlohmann::ordered_json out;
  out["server"] = server;
  out["key"] = key;
  return out;
}

common::Result<AccountForStart> account_for_start(std::string_view window, const ai::AiState::VendorOrError& vendor,
                                                  keychain::SecretStore& store) {
  if (window != "main") return common::err(std::string("Only the main window can start a meeting"));
  const auto* chosen = std::get_if<ai::provider::Vendor>(&vendor);
  const auto* config = chosen ? std::get_if<ai::zemly::Config>(chosen) : nullptr;
  if (!config) return common::err(std::string("No Zemly account is set up"));
  const auto saved = login::secrets::read_account(store);
  // A key counts only for the server it was saved with. After a setup for another server is
  // imported, the old key is treated like a missing one.
  if (saved && *saved && (*saved)->server == config->server) return AccountForStart{(*saved)->server, (*saved)->key};
  if (config->site) {
    return common::err(std::string("This computer is not connected to the Zemly account. Press Connect in Settings"));
  }
  return common::err(std::string("The Zemly account key is missing. Import the setup file again"));
}

}  // namespace zemly_account
