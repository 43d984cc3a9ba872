/*
 * Pairs this computer with the hosted account and keeps the resulting key in the keychain. A
 * pairing binds a loopback listener, opens the website's page, waits for the code, exchanges it
 * for a key and then, under the login gate, checks the setup again before it stores the key. The
 * caller must have passed `admitted` and hold the `connecting` flag throughout. Connect, status
 * and disconnect read the setup through the same helper, and a saved key counts as connected only
 * while its server matches the setup's.
 */
#include "capture/zemly_connect/connect.h"

#include "capture/ai_setup/config.h"
#include "capture/login/secrets.h"
#include "capture/login/state.h"
#include "capture/oauth/loopback.h"
#include "capture/oauth/pkce.h"
#include "capture/zemly_connect/device.h"

#include "webshell/ext/transfer.h"

#include <chrono>

namespace zemly_connect {
namespace {

// Bounds the wait for the browser, counted from before the listener is bound. The key exchange
// that follows has the HTTP client's own limits.
constexpr std::chrono::seconds kBrowserWait{300};
constexpr char kClientId[] = "zemly";
constexpr char kCannotStart[] = "Zemly could not start the connect on this computer";

// The account the setup names when it is the hosted account.
const ai::zemly::Config* hosted(const ai::AiState::VendorOrError& vendor) {
  // Null in two cases: the setup could not be read, or it names another vendor. The pointer leads
  // into `vendor`, so it must not outlive it.
  const auto* chosen = std::get_if<ai::provider::Vendor>(&vendor);
  return chosen ? std::get_if<ai::zemly::Config>(chosen) : nullptr;
}

oauth::loopback::LoopbackPages pairing_pages() {
  return {oauth::loopback::page(
              "This computer is connected to your Zemly account. You can close this tab and go back to Zemly."),
          oauth::loopback::page("This computer was not connected. You can close this tab.")};
}

// Sends the pairing's requests over https alone and adds the headers the website's routes are
// asked with. A transfer error becomes an oauth Failure, which exchange_for_key turns into a
// message for the user.
class PairingClient : public oauth::http::Client {
 public:
  explicit PairingClient(std::string site) : site_(std::move(site)) {}

  oauth::http::Outcome send(const oauth::http::Request& request) override {
    auto out = oauth::http::bounded(request);
    out.headers.emplace_back("origin", site_);
    out.headers.emplace_back("x-portal-request", "1");
    out.use_proxy = false;
    // The whole answer is collected, and nothing cancels an exchange beyond its time limits.
    const webshell::ext::transfer::Hooks hooks{.allow = [](const std::string& url) -> common::Result<void> {
                                                 if (url.starts_with("https://")) return {};
                                                 return common::err(std::string("http: only https addresses are allowed"));
                                               },
                                               .on_data = {},
                                               .cancelled = {}};
    auto answer = webshell::ext::transfer::perform(std::move(out), hooks);
    if (!answer) return common::err(oauth::http::Failure{answer.error()});
    return std::move(*answer);
  }

 private:
  std::string site_;
};

// The pairing after its start: the browser, the code, the key and its storing.
common::Result<ConnectView> pair(Services& services, const Account& account) {
  auto& host = services.login.host();
  const auto config = endpoints(account.site, device::device_name(device::computer_name(services.machine_info)));
  const auto http = pairing_client(account.site);
  const auto deadline = std::chrono::steady_clock::now() + kBrowserWait;

  // The listener comes first because the redirect address in the page's URL is taken from it.
  auto listener = oauth::loopback::Loopback::bind(pairing_pages());
  if (!listener) return common::err(std::string(kCannotStart));
  const auto redirect = listener->redirect_uri();
  const auto pkce = oauth::pkce::generate();
  if (!pkce) return common::err(std::string(kCannotStart));
  // The URL carries the challenge derived from the verifier, not the verifier itself. That goes
  // out with the code in the exchange, which ties the two requests together.
  const auto url =
      oauth::token::auth_url(config, kClientId, redirect, oauth::pkce::challenge_for(pkce->verifier), pkce->state);
  // No program could open the browser: the user opens the page by hand, and the pairing waits as it would.
  const auto open = [&host, &services, &url](const std::atomic<bool>& ended) {
    // A true answer from open_browser means failure, and only then is the address shown.
    if (host.open_browser(url, ended)) services.show_address(url);
  };
  const auto code = listener->open_and_wait(open, pkce->state, services.state.cancel, deadline);
  if (!code) {
    // The outcome is told by its text, so these two strings must stay in step with the listener's
    // wording. Otherwise a cancel would be reported as a missing answer.
    const auto& why = code.error().text;
    // The user cancelled here or declined on the website: no error, the view as it stands.
    if (why == "cancelled" || why.starts_with("the provider refused")) {
      return connect_view(services.ai.vendor_in(host.app_data()), host.keychain(), false);
    }
    return common::err(std::string("No answer from the browser. Press Connect again"));
  }
  // The exchange runs before the gate is taken, so a slow website does not hold up other users of
  // the keychain gate.
  const auto key = ZEMLY_TRY(exchange_for_key(*http, config, {*code, pkce->verifier, redirect}));

  {
    // The checks and the write share one hold of the gate, so remove_key cannot run between them.
    std::lock_guard gate(services.login.gate);
    // The check in `admitted` may be minutes old by now, and a meeting can have started while the
    // browser was open.
    if (services.busy()) return common::err(std::string("Stop the meeting first, then connect"));
    const auto vendor = services.ai.vendor_in(host.app_data());
    const auto* now = hosted(vendor);
    // The key belongs to the account the pairing began with. If a setup for another server was
    // imported meanwhile, storing it would pair the new server with the old account's key.
    if (!now || now->server != account.server || now->site != account.site) {
      return common::err(std::string("The setup changed while connecting. Press Connect again"));
    }
    // Cancelled after the browser came back: nothing is saved, as when cancelled while it was open.
    if (services.state.cancel) return connect_view(vendor, host.keychain(), false);
    // A cancel also ends a write that waits for the keyring to be unlocked, and lets the gate go.
    if (auto failure = login::secrets::write_account(host.keychain(), {now->server, key}, services.state.cancel)) {
      return common::err(login::secrets::with_reason("The key could not be saved on this computer", *failure));
    }
  }
  // The gate is already released here. The view passes false for `connecting` because this pairing
  // is over, although its claim is held until the job goes.
  host.show_main();
  return connect_view(services.ai.vendor_in(host.app_data()), host.keychain(), false);
}

}  // namespace

nlohmann::ordered_json ConnectView::to_json() const {
  nlohmann::ordered_json out;
  out["site"] = site ? nlohmann::ordered_json(*site) : nlohmann::ordered_json(nullptr);
  out["siteName"] = site ? nlohmann::ordered_json(ai::zemly::site_name(*site)) : nlohmann::ordered_json(nullptr);
  out["connected"] = connected;
  out["connecting"] = connecting;
  return out;
}

// `for_disconnect` changes the wording of the refusals, not the checks. The returned Account holds
// copies, so the caller may pass a temporary vendor.
common::Result<Account> admitted(std::string_view window, bool busy, bool connecting,
                                 const ai::AiState::VendorOrError& vendor, bool for_disconnect) {
  if (window != "main") return common::err(std::string("Only the main window can connect to the Zemly account"));
  if (busy) {
    return common::err(std::string(for_disconnect ? "Stop the meeting first, then disconnect"
                                                  : "Stop the meeting first, then connect"));
  }
  if (connecting) {
    return common::err(
        std::string(for_disconnect ? "Cancel the connect first, then disconnect" : "Zemly is already connecting"));
  }
  const auto* config = hosted(vendor);
  if (!config || !config->site) {
    return common::err(std::string(
        "This setup has no Zemly account website. Import the setup file from your Zemly account"));
  }
  return Account{*config->site, config->server};
}

common::Result<ConnectView> run_connect(Services services, const Account& account) {
  // Clears a cancel left from an earlier pairing, which would otherwise end this one at its
  // browser wait.
  services.state.cancel = false;
  return pair(services, account);
}

oauth::token::LoginConfig endpoints(std::string_view site, std::string_view device_name) {
  const std::string base(site);
  return {base + "/connect", base + "/api/connect/token", "", {{"device_name", std::string(device_name)}},
          std::nullopt};
}

common::Result<std::string> exchange_for_key(oauth::http::Client& http, const oauth::token::LoginConfig& endpoints,
                                             const Grant& grant) {
  const oauth::token::OAuthClient client{kClientId, std::nullopt};
  auto tokens = oauth::token::exchange_code(http, endpoints, client, grant.code, grant.verifier, grant.redirect_uri);
  if (!tokens) {
    // A refused grant is told apart from every other failure, which is reported as a website that
    // could not be reached.
    if (tokens.error().kind == oauth::token::AuthError::Kind::NeedsSignIn) {
      return common::err(std::string("The Zemly account did not accept this computer. Press Connect again"));
    }
    return common::err(std::string("The Zemly account website could not be reached. Press Connect again"));
  }
  // A successful exchange may still carry a token that is not an account key. It is stopped here,
  // before it can reach the keychain.
  if (!ai::config::is_account_key(tokens->access_token)) {
    return common::err(std::string("The Zemly account sent no key. Press Connect again"));
  }
  return std::move(tokens->access_token);
}

std::unique_ptr<oauth::http::Client> pairing_client(std::string site) {
  return std::make_unique<PairingClient>(std::move(site));
}

// Without an account website the keychain is not read at all. A failed read, an empty entry and a
// key saved for another server all show as not connected.
ConnectView connect_view(const ai::AiState::VendorOrError& vendor, keychain::SecretStore& store, bool connecting) {
  const auto* config = hosted(vendor);
  if (!config || !config->site) return {std::nullopt, false, connecting};
  const auto saved = login::secrets::read_account(store);
  const bool connected = saved && *saved && (*saved)->server == config->server;
  return {config->site_host(), connected, connecting};
}

common::Result<void> remove_key(std::mutex& gate, keychain::SecretStore& store) {
  std::lock_guard lock(gate);
  // The keyring counts an entry that is not there as removed.
  if (const auto failure = store.remove(login::secrets::kService, login::secrets::kAccountEntry, keychain::kNoStop)) {
    return common::err(remove_answer(failure->status, login::secrets::kService));
  }
  return {};
}

// Builds the text the UI takes apart: status -25293 for service "example" gives
// "keychain-remove:refused:-25293:example".
std::string remove_answer(int status, std::string_view service) {
  // The keychain refused: locked or not to be unlocked here, a failed or refused authorisation, a
  // dismissed prompt. The UI tells these from every other failure.
  const bool refused =
      status == keychain::kLocked || status == -25293 || status == -25244 || status == keychain::kCancelled;
  return std::string("keychain-remove:") + (refused ? "refused:" : "other:") + std::to_string(status) + ":" +
         std::string(service);
}

}  // namespace zemly_connect
