/*
 * Answers the UI's calls to connect, cancel, look up and disconnect the hosted account. Connect
 * checks admission, claims the `connecting` flag and hands the pairing to ConnectState's thread,
 * which sends the reply when the pairing ends. Cancel only raises a flag that the pairing reads.
 * The commands that may wait on the keychain run their work inside `guarded`, so an exception
 * still produces a reply.
 */
#include "capture/zemly_connect/commands.h"

#include "capture/login/state.h"
#include "capture/shell/state.h"
#include "capture/zemly_connect/account.h"
#include "capture/zemly_connect/connect.h"
#include "capture/zemly_connect/state.h"

#include <memory>
#include <system_error>

namespace zemly_connect::commands {
namespace {

using router::Call;

// The state members are references into the app's state, while both callbacks hold their own copy
// of the app, so the result can be captured by a thread that outlives the call.
Services services_of(const webshell::App& app) {
  Services services{app.state<ConnectState>(), app.state<login::LoginState>(), app.state<ai::AiState>(),
                    [app] { return app.state<shell::ShellState>().any_busy(); }};
  services.show_address = [app](const std::string& url) {
    app.emit_text_to("main", "zemly:connect-address", nlohmann::json(url).dump());
  };
  return services;
}

ai::AiState::VendorOrError vendor_of(const Services& services) {
  return services.ai.vendor_in(services.login.host().app_data());
}

// Takes any result whose value has to_json(): the pairing's view and the account for a meeting
// both pass through here.
template <class T>
webshell::Response answer(const common::Result<T>& result) {
  if (!result) return webshell::Error{result.error()};
  return result->to_json();
}

// Runs the body of a blocking command; a body that fails abnormally answers `interrupted`.
template <class Body>
void guarded(webshell::Reply& reply, const char* interrupted, Body body) {
  try {
    // The body returns its answer instead of replying itself, so whatever it throws can still
    // become the reply.
    reply(body());
  } catch (const std::exception&) {
    reply(webshell::Error{interrupted});
  }
}

void connect(Call call, webshell::Reply reply) {
  auto services = services_of(*call.context.app);
  // This reading only picks the right refusal early. Two calls can both see false here, and the
  // claim below decides between them.
  const bool connecting_now = services.state.connecting.load(std::memory_order_acquire);
  auto account = admitted(call.request.window, services.busy(), connecting_now, vendor_of(services), false);
  if (!account) return reply(webshell::Error{account.error()});
  auto connecting = Connecting::claim(services.state);
  if (!connecting) return reply(webshell::Error{"Zemly is already connecting"});
  // Held by the pairing's thread until it answers; dropped at once when the thread cannot start.
  auto held = std::make_shared<Connecting>(std::move(*connecting));
  try {
    // The job owns copies of the services, the account and the reply, because this function
    // returns while the pairing still runs. The claim sits in a shared_ptr since std::function
    // needs a copyable job and Connecting can only be moved.
    services.state.start([services, account = std::move(*account), held, reply] {
      reply(answer(run_connect(services, account)));
    });
  } catch (const std::system_error&) {
    reply(webshell::Error{"Zemly could not start the connect on this computer"});
  }
}

void status_get(Call call, webshell::Reply reply) {
  if (call.request.window != "main") {
    return reply(webshell::Error{"Only the main window can connect to the Zemly account"});
  }
  guarded(reply, "The account could not be read", [&] {
    auto services = services_of(*call.context.app);
    const bool connecting = services.state.connecting.load(std::memory_order_acquire);
    const auto view = connect_view(vendor_of(services), services.login.host().keychain(), connecting);
    return webshell::Response(view.to_json());
  });
}

void disconnect(Call call, webshell::Reply reply) {
  // Shares the prefix of remove_answer, with "none" where a keychain status would stand, because
  // an exception carries no status.
  guarded(reply, "keychain-remove:none", [&]() -> webshell::Response {
    auto services = services_of(*call.context.app);
    const auto account = admitted(call.request.window, services.busy(),
                                  services.state.connecting.load(std::memory_order_acquire), vendor_of(services), true);
    if (!account) return webshell::Error{account.error()};
    // remove_key locks the gate itself, so it must not be held here: std::mutex cannot be locked
    // twice by one thread.
    if (auto removed = remove_key(services.login.gate, services.login.host().keychain()); !removed) {
      return webshell::Error{removed.error()};
    }
    const auto scheme = account->site.find("://");
    ConnectView view{scheme == std::string::npos ? std::nullopt : std::optional(account->site.substr(scheme + 3)),
                     false, false};
    return view.to_json();
  });
}

void account_get(Call call, webshell::Reply reply) {
  guarded(reply, "The account could not be read", [&] {
    auto services = services_of(*call.context.app);
    // The window is checked inside account_for_start, before the keychain is read.
    return answer(
        zemly_account::account_for_start(call.request.window, vendor_of(services), services.login.host().keychain()));
  });
}

}  // namespace

std::vector<router::Command> table() {
  using router::Runs;
  using router::Windows;
  return {
      {"zemly_connect", {}, Runs::AtOnce, Windows::MainForConnect, connect},
      {"zemly_connect_cancel", {}, Runs::AtOnce, Windows::Any,
       [](Call call, webshell::Reply reply) {
         // Answers without waiting for the pairing to stop; connect's own reply still comes from
         // the pairing's thread.
         call.context.app->state<ConnectState>().cancel = true;
         reply(nullptr);
       }},
      {"zemly_connect_status_get", {}, Runs::Blocking, Windows::MainForConnect, status_get},
      {"zemly_disconnect", {}, Runs::Blocking, Windows::MainForConnect, disconnect},
      {"zemly_account_get", {}, Runs::Blocking, Windows::MainForAccount, account_get},
  };
}

}  // namespace zemly_connect::commands
