#pragma once

#include "capture/keychain/keychain.h"
#include "capture/oauth/http.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace login {

// What the sign-in needs of the running application, so that its flows run headless in tests:
// the event to the main window, the browser, the main window, the data folder, the keychain, an
// HTTP client per flow and the wall clock.
class Host {
 public:
  virtual ~Host() = default;
  // Emits "login:status" with the view (JSON text) to the window "main" and native listeners.
  virtual void emit_status(std::string view) = 0;
  // Opens the address in the default browser; the error text when it could not, however late the
  // opener says so before `ended` is set (the sign-in no longer waits for the page).
  virtual std::optional<std::string> open_browser(const std::string& url, const std::atomic<bool>& ended) = 0;
  // Brings the main window forward (posted to the main thread).
  virtual void show_main() = 0;
  virtual std::optional<std::filesystem::path> app_data() = 0;
  virtual keychain::SecretStore& keychain() = 0;
  virtual std::unique_ptr<oauth::http::Client> http() = 0;
  // Seconds since 1970-01-01 UTC; 0 when the clock is earlier.
  virtual std::uint64_t now() = 0;
};

}  // namespace login
