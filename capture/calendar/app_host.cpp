/*
 * Connects the calendar code to the running application by passing its requests on to the shell,
 * the opener, the settings store, the keyring and the clock. The keyring is opened once, in the
 * constructor, while an HTTP client is made anew for each call.
 */
#include "capture/calendar/app_host.h"

#include "capture/calendar/settings.h"
#include "capture/config/config.h"
#include "capture/panel/panel.h"

#include "webshell/ext/extensions.h"
#include "webshell/ext/opener.h"
#include "webshell/ext/store.h"

#include <chrono>

namespace calendar {

AppHost::AppHost(webshell::App app) : app_(app), keychain_(keychain::secret_service()) {}

void AppHost::emit_status(std::string view) { app_.emit_text_to("main", "calendar:status", std::move(view)); }

std::optional<std::string> AppHost::open_browser(const std::string& url, const std::atomic<bool>& ended) {
  const auto opened = webshell::ext::opener::open(url, webshell::ext::opener::spawn_launcher(), ended);
  if (!opened) return opened.error();
  return std::nullopt;
}

void AppHost::show_main() {
  // The task holds its own copy of app_ and not this, so it does not depend on the host still
  // existing when it runs.
  app_.post([app = app_] { panel::show_main(app); });
}

std::optional<std::filesystem::path> AppHost::app_data() { return app_.state<config::AppConfig>().folders.app_data; }

common::Result<std::shared_ptr<webshell::ext::store::Store>> AppHost::settings_store() {
  return app_.state<webshell::ext::Extensions>().stores()->open(settings::kStoreFile);
}

std::unique_ptr<oauth::http::Client> AppHost::http() { return oauth::http::platform_client(); }

std::int64_t AppHost::now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is answered as 0.
  return seconds < 0 ? 0 : seconds;
}

bool AppHost::pause(std::int64_t seconds, const Stop& stop) { return !stop.wait_for(std::chrono::seconds(seconds)); }

}  // namespace calendar
