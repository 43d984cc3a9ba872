#include "capture/setup_import/import.h"

#include "capture/ai/state.h"
#include "capture/calendar/client_config.h"
#include "capture/login/gate.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"
#include "capture/login/state.h"
#include "capture/setup_import/files.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <string_view>

namespace setup_import {
namespace {

using Kind = login::status::Status::Kind;

constexpr char kUnknownFolder[] = "The app-data folder is unknown";

// The guards after the window's: a meeting, a sign-in, a removal still running. The record is locked.
common::Result<void> admitted(std::string_view window, bool busy, const login::LoginInner& inner) {
  if (window != "main") return common::err(std::string("Only the main window can import setup files"));
  if (busy) return common::err(std::string("Stop the meeting first, then import new setup files"));
  const auto kind = inner.status.kind;
  if (kind == Kind::Loading || kind == Kind::SigningIn || kind == Kind::SignedIn || kind == Kind::Locked) {
    return common::err(std::string("Sign out first, then import new setup files"));
  }
  if (inner.pending_forgets != 0) {
    return common::err(std::string("Zemly is still removing the old sign-in. Try again in a moment"));
  }
  return {};
}

// Drops the kept `ai.json` and sets the sign-in up again from the files (it releases the record).
void reload(Services& services, std::unique_lock<std::mutex> locked) {
  services.ai.forget();
  login::load::reload_under(services.login, std::move(locked));
}

// The `oauth-clients.json` that saving the pair would leave; the check refuses what the save would.
common::Result<std::string> clients_after(const std::optional<std::filesystem::path>& folder, const Pair& pair) {
  return merged_clients(calendar::client_config::read_override_file(folder), pair.oauth);
}

// The company a setup belongs to: the hosted account's server, or the sign-in's provider with its
// Workspace domain or directory; nothing without a usable setup.
std::optional<std::string> company_of(const std::optional<login::setup::Destination>& destination) {
  if (!destination) return std::nullopt;
  if (destination->vendor == "zemly") return "zemly " + destination->host.value_or("");
  const auto& who = destination->provider == "microsoft" ? destination->tenant_id : destination->domain;
  return destination->provider + " " + who.value_or("");
}

common::Result<void> save_pair(Services& services, std::unique_lock<std::mutex> locked, const Pair& pair) {
  const auto folder = services.login.host().app_data();
  if (!folder) return common::err(std::string(kUnknownFolder));
  const auto clients = ZEMLY_TRY(clients_after(folder, pair));
  // Both files or neither: a setup half-replaced would be neither the old one nor the new.
  const files::Named both[] = {{"ai.json", pair.ai}, {"oauth-clients.json", clients}};
  auto written = files::write_all(*folder, both);
  reload(services, std::move(locked));
  services.clients_saved();
  return written;
}

common::Result<void> save_site(Services& services, std::unique_lock<std::mutex> locked, const SiteAccount& site) {
  const auto folder = services.login.host().app_data();
  if (!folder) return common::err(std::string(kUnknownFolder));
  auto written = [&]() -> common::Result<void> {
    const auto checked = ZEMLY_TRY(checked_site(site.text));
    return files::write_ai_file(*folder, site_ai_text(checked.site, checked.server));
  }();
  reload(services, std::move(locked));
  return written;
}

// Puts the entry back that a failed key-form save replaced; the message, extended when that fails.
std::string rolled_back(keychain::SecretStore& store, const std::optional<login::secrets::StoredAccount>& previous,
                        const std::atomic<bool>& stop, std::string message) {
  const auto failed = previous ? login::secrets::write_account(store, *previous, stop)
                               : store.remove(login::secrets::kService, login::secrets::kAccountEntry, stop);
  if (failed) message += ", and the previous key could not be put back. Import the setup file again";
  return message;
}

// The key goes into the keychain before `ai.json` changes, and comes out again when the file cannot follow.
common::Result<void> save_account(Services& services, std::string_view window, std::unique_lock<std::mutex> locked,
                                  const KeyAccount& account) {
  locked.unlock();
  const auto folder = services.login.host().app_data();
  if (!folder) return common::err(std::string(kUnknownFolder));
  const auto checked = ZEMLY_TRY(checked_account(account.text));
  const auto text = account_ai_text(checked.server);

  std::lock_guard gate(services.login.gate);
  auto& store = services.login.host().keychain();
  // The sign-in's cancel also ends a wait for the keyring to be unlocked, and lets the gate go.
  const auto& stop = services.login.cancel;
  auto previous = login::secrets::read_account(store);
  // A locked keyring hides the key to put back: the user is asked to unlock it, as a sign-in asks.
  if (!previous && previous.error().status == keychain::kLocked && !store.unlock(stop)) {
    previous = login::secrets::read_account(store);
  }
  if (!previous) {
    return common::err(login::secrets::with_reason("The saved key could not be read on this computer", previous.error()));
  }
  if (auto failure = login::secrets::write_account(store, {checked.server, checked.key}, stop)) {
    return common::err(login::secrets::with_reason("The key could not be saved on this computer", *failure));
  }
  // The record was unlocked meanwhile: a sign-in or a meeting may have started.
  const bool busy = services.busy();
  locked.lock();
  if (auto refused = admitted(window, busy, services.login.inner); !refused) {
    locked.unlock();
    return common::err(rolled_back(store, *previous, stop, std::move(refused).error()));
  }
  if (auto written = files::write_ai_file(*folder, text); !written) {
    locked.unlock();
    auto message = rolled_back(store, *previous, stop, std::move(written).error());
    locked.lock();
    reload(services, std::move(locked));
    return common::err(std::move(message));
  }
  reload(services, std::move(locked));
  return {};
}

}  // namespace

common::Result<Preview> setup_check(Services services, std::string_view window, const std::vector<SetupFile>& files) {
  const bool busy = services.busy();
  std::lock_guard lock(services.login.inner_mutex);
  ZEMLY_TRY(admitted(window, busy, services.login.inner));
  const auto picked = ZEMLY_TRY(classify(files));
  auto preview = ZEMLY_TRY(preview_picked(picked));
  const auto folder = services.login.host().app_data();
  const auto* pair = std::get_if<Pair>(&picked);
  if (pair) ZEMLY_TRY(clients_after(folder, *pair));
  // The save would fail on the disk: say so before the preview asks the user to confirm.
  if (!folder) return common::err(std::string(kUnknownFolder));
  constexpr std::string_view kBoth[] = {"ai.json", "oauth-clients.json"};
  ZEMLY_TRY(files::writable(*folder, std::span(kBoth).first(pair ? 2 : 1)));
  return preview;
}

common::Result<void> save_blocking(Services services, std::string_view window, const std::vector<SetupFile>& files) {
  const bool busy = services.busy();
  std::unique_lock locked(services.login.inner_mutex);
  ZEMLY_TRY(admitted(window, busy, services.login.inner));
  const auto picked = ZEMLY_TRY(classify(files));
  const auto preview = ZEMLY_TRY(preview_picked(picked));
  // A cancel left from before (a sign-out sets it) must not end this save's keychain write.
  services.login.cancel = false;
  // After the record was let go for the keychain: a sign-in or a meeting may have started meanwhile.
  const auto admitted_again = [&]() -> common::Result<void> {
    const bool still_busy = services.busy();
    locked.lock();
    return admitted(window, still_busy, services.login.inner);
  };
  // A sign-out whose removal the keyring refused is completed first: the setup read again must not
  // find the old sign-in and sign the user back in. The user is asked to unlock the keyring.
  if (services.login.inner.unremoved) {
    locked.unlock();
    if (auto left = login::gate::remove_left(services.login, services.login.cancel)) {
      return common::err("The old sign-in could not be removed from this computer (" + *left + ")");
    }
    ZEMLY_TRY(admitted_again());
  }
  // Another company's setup: the old company's calendar is disconnected first, never carried over.
  if (const auto before = company_of(services.login.inner.setup.destination);
      before && before != company_of(preview.destination)) {
    locked.unlock();
    if (auto failed = services.drop_calendar(services.login.cancel)) {
      return common::err("The calendar of the previous setup could not be disconnected, so nothing was imported (" +
                         *failed + ")");
    }
    ZEMLY_TRY(admitted_again());
  }
  if (const auto* pair = std::get_if<Pair>(&picked)) return save_pair(services, std::move(locked), *pair);
  if (const auto* site = std::get_if<SiteAccount>(&picked)) return save_site(services, std::move(locked), *site);
  return save_account(services, window, std::move(locked), std::get<KeyAccount>(picked));
}

}  // namespace setup_import
