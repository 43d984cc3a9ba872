#pragma once

#include "capture/login/host.h"

#include "webshell/app.h"

namespace login {

// The sign-in's host in the running application: events through the shell's bus, the default
// browser through the opener, the desktop keyring, libcurl and the system clock.
class AppHost : public Host {
 public:
  explicit AppHost(webshell::App app);
  void emit_status(std::string view) override;
  std::optional<std::string> open_browser(const std::string& url, const std::atomic<bool>& ended) override;
  void show_main() override;
  std::optional<std::filesystem::path> app_data() override;
  keychain::SecretStore& keychain() override { return *keychain_; }
  std::unique_ptr<oauth::http::Client> http() override;
  std::uint64_t now() override;

 private:
  webshell::App app_;
  std::unique_ptr<keychain::SecretStore> keychain_;
};

}  // namespace login
