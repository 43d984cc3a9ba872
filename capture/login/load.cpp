#include "capture/login/load.h"

#include "capture/calendar/client_config.h"
#include "capture/login/secrets.h"
#include "capture/login/state.h"
#include "capture/login/view.h"

namespace login::load {
namespace {

using Kind = status::Status::Kind;

// The thread "login-load": the saved sign-in, read without any lock, applied only while loading.
void read_saved(LoginState& state) {
  std::optional<setup::LoginProvider> provider;
  {
    std::lock_guard lock(state.inner_mutex);
    if (const auto* setup = state.inner.login_setup()) provider = setup->provider;
  }
  if (!provider) return;
  auto& keychain = state.host().keychain();
  const auto account = secrets::account_of(*provider);
  auto saved = secrets::read_at(keychain, account);
  // A keyring still locked at start (an automatic login) hides whose sign-in is saved: the user is
  // asked to unlock it, as a write asks, rather than being shown as signed out while it stays saved.
  const auto locked = [&saved] { return !saved && saved.error().status == keychain::kLocked; };
  if (locked() && !keychain.unlock(state.ending)) saved = secrets::read_at(keychain, account);
  {
    std::lock_guard lock(state.inner_mutex);
    auto& inner = state.inner;
    if (inner.status.kind == Kind::Loading) {
      inner.last_error.reset();
      if (saved && *saved) {
        inner.status = {Kind::SignedIn, (*saved)->name, (*saved)->email, ""};
      } else if (locked()) {
        inner.status = {Kind::Locked, "", "", ""};
      } else {
        inner.status = {Kind::SignedOut, "", "", ""};
        if (!saved) inner.last_error = saved.error().text;
      }
    }
  }
  status::emit_status(state);
}

}  // namespace

void start(LoginState& state) { reload_under(state, std::unique_lock(state.inner_mutex)); }

void reload_under(LoginState& state, std::unique_lock<std::mutex> locked) {
  auto& inner = state.inner;
  const auto app_data = state.host().app_data();
  inner.setup = setup::setup_from_folder(app_data, calendar::client_config::read_override_file(app_data));
  ++inner.session;
  inner.drop_cache();
  inner.last_error.reset();
  const bool configured = inner.login_setup() != nullptr;
  inner.status = {configured ? Kind::Loading : Kind::Unavailable, "", "", ""};
  locked.unlock();
  // "loading" goes out before the reader starts, so its answer can never be overtaken by it.
  status::emit_status(state);
  if (configured) state.spawn("login-load", [&state] { read_saved(state); });
}

}  // namespace login::load
