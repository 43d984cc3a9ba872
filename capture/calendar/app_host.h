#pragma once

#include "capture/calendar/host.h"

#include "webshell/app.h"

namespace calendar {

// The calendar's host in the running application: events through the shell's bus, the default
// browser through the opener, the shell's settings store, the desktop keyring, libcurl, the system
// clock, and real pauses that end when the state goes.
class AppHost : public Host {
 public:
  explicit AppHost(webshell::App app);
  void emit_status(std::string view) override;
  std::optional<std::string> open_browser(const std::string& url, const std::atomic<bool>& ended) override;
  void show_main() override;
  std::optional<std::filesystem::path> app_data() override;
  common::Result<std::shared_ptr<webshell::ext::store::Store>> settings_store() override;
  keychain::SecretStore& keychain() override { return *keychain_; }
  std::unique_ptr<oauth::http::Client> http() override;
  std::int64_t now() override;
  bool pause(std::int64_t seconds, const Stop& stop) override;

 private:
  webshell::App app_;
  std::unique_ptr<keychain::SecretStore> keychain_;
};

}  // namespace calendar
