#pragma once

#include "capture/keychain/keychain.h"
#include "capture/oauth/http.h"

#include "common/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace webshell::ext::store {
class Store;
}

namespace calendar {

// Ends the waits of the calendar's threads when the calendar state goes.
class Stop {
 public:
  void request();
  bool requested() const;
  // Waits up to `timeout`; true when the stop came meanwhile.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

// What the calendar needs of the running application, so that its flows run headless in tests: the
// status event, the browser, the main window, the settings store, the data folder, the keychain, an
// HTTP client per thread, the wall clock and the sync thread's pause.
class Host {
 public:
  virtual ~Host() = default;
  // Emits "calendar:status" with the view (JSON text) to the window "main".
  virtual void emit_status(std::string view) = 0;
  // Opens the address in the default browser; the error text when it could not, however late the
  // opener says so before `ended` is set (the sign-in no longer waits for the page).
  virtual std::optional<std::string> open_browser(const std::string& url, const std::atomic<bool>& ended) = 0;
  // Brings the main window forward (posted to the main thread).
  virtual void show_main() = 0;
  // The application's data folder, where "oauth-clients.json" and "calendar.json" live.
  virtual std::optional<std::filesystem::path> app_data() = 0;
  // The shared store of "calendar.json".
  virtual common::Result<std::shared_ptr<webshell::ext::store::Store>> settings_store() = 0;
  virtual keychain::SecretStore& keychain() = 0;
  // A client whose requests time out after 20 s.
  virtual std::unique_ptr<oauth::http::Client> http() = 0;
  // Whole seconds since 1970-01-01 UTC; 0 when the clock is earlier.
  virtual std::int64_t now() = 0;
  // Waits `seconds` on the host's clock; false when the stop came first.
  virtual bool pause(std::int64_t seconds, const Stop& stop) = 0;
};

}  // namespace calendar
