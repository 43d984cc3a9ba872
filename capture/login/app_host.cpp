/*
 * Connects the sign-in code to the running application by forwarding each request to the shell,
 * the opener, the keyring or the clock.
 */
#include "capture/login/app_host.h"

#include "capture/config/config.h"
#include "capture/panel/panel.h"

#include "webshell/ext/opener.h"

#include <chrono>

namespace login {

AppHost::AppHost(webshell::App app) : app_(app), keychain_(keychain::secret_service()) {}

void AppHost::emit_status(std::string view) { app_.emit_text_to("main", "login:status", std::move(view)); }

std::optional<std::string> AppHost::open_browser(const std::string& url, const std::atomic<bool>& ended) {
  const auto opened = webshell::ext::opener::open(url, webshell::ext::opener::spawn_launcher(), ended);
  if (!opened) return opened.error();
  return std::nullopt;
}

void AppHost::show_main() {
  // The handle is copied into the closure, which therefore doesn't depend on this host when it
  // runs later.
  app_.post([app = app_] { panel::show_main(app); });
}

std::optional<std::filesystem::path> AppHost::app_data() { return config::app_data_folder(app_); }

std::unique_ptr<oauth::http::Client> AppHost::http() { return oauth::http::platform_client(); }

std::uint64_t AppHost::now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives 0; a plain cast would wrap to a huge time and make tokens look
  // expired.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace login
