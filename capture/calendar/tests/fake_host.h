#pragma once

#include "capture/calendar/host.h"
#include "capture/calendar/state.h"
#include "capture/calendar/view.h"
#include "capture-core/calendar/rfc3339.h"
#include "testing/fakes/google_calendar/calendar_server.h"
#include "testing/fakes/identity_provider/fake_browser.h"
#include "testing/fakes/identity_provider/identity_provider.h"
#include "testing/fakes/secret_store/memory_store.h"
#include "testing/support/temp_dir.h"

#include "webshell/ext/store.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace calendar::testing {

namespace fs = std::filesystem;

// The calendar's host without the application: it records the status events, opens pages in a fake
// browser, keeps the keychain in memory, keeps "calendar.json" in a temporary folder and lets the
// test move the clock, which is what ends the sync thread's pauses.
class FakeHost : public Host {
 public:
  explicit FakeHost(fs::path app_data)
      : app_data_(std::move(app_data)), store_(std::make_shared<webshell::ext::store::Store>(app_data_ / "calendar.json")) {}

  void emit_status(std::string view) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(view));
    changed_.notify_all();
  }
  std::optional<std::string> open_browser(const std::string& url, const std::atomic<bool>&) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
    }
    if (!browser_opens) return "opener: no program could open " + url;
    if (follow) browser.open(url);
    return std::nullopt;
  }
  void show_main() override { ++shown; }
  std::optional<fs::path> app_data() override { return app_data_; }
  common::Result<std::shared_ptr<webshell::ext::store::Store>> settings_store() override { return store_; }
  keychain::SecretStore& keychain() override { return store; }
  std::unique_ptr<oauth::http::Client> http() override { return oauth::http::platform_client(); }
  std::int64_t now() override { return clock; }
  bool pause(std::int64_t seconds, const Stop& stop) override {
    const std::int64_t until = clock + seconds;
    ++pauses;
    while (clock < until) {
      if (stop.wait_for(std::chrono::milliseconds(2))) return false;
    }
    return true;
  }

  // Every "calendar:status" payload, parsed, and as sent.
  std::vector<nlohmann::ordered_json> views() const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& text : texts_) out.push_back(nlohmann::ordered_json::parse(text));
    return out;
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // Waits (up to 60 s) for an event whose google entry satisfies the test; that entry.
  nlohmann::ordered_json wait_for(const std::function<bool(const nlohmann::ordered_json&)>& test,
                                  const std::string& what) {
    std::unique_lock lock(mutex_);
    nlohmann::ordered_json found;
    const bool seen = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& text : texts_) {
        auto google = nlohmann::ordered_json::parse(text)["providers"][0];
        if (test(google)) {
          found = google;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no event with " << what;
    return found;
  }
  nlohmann::ordered_json wait_for_status(const std::string& status) {
    return wait_for([&](const auto& google) { return google["status"] == status; }, "status " + status);
  }

  fakes::identity_provider::FakeBrowser browser;
  fakes::secret_store::MemoryStore store;
  std::atomic<std::int64_t> clock{1'765'000'000};
  std::atomic<int> shown{0};
  std::atomic<int> pauses{0};  // how often a sync thread began to wait for the clock
  std::atomic<bool> follow{true};  // false: the user never comes back from the browser
  std::atomic<bool> browser_opens{true};  // false: no program can open the browser

 private:
  fs::path app_data_;
  std::shared_ptr<webshell::ext::store::Store> store_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  std::vector<std::string> opened_;
};

// Waits (up to `within`) until the condition holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration within = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A data folder with the Google OAuth client, and the fakes standing in for Google's sign-in and
// Calendar API.
class CalendarFixture : public ::testing::Test {
 public:
  void SetUp() override {
    setenv("ZEMLY_TEST_IDENTITY_ORIGIN", provider_.origin().c_str(), 1);
    setenv("ZEMLY_TEST_CALENDAR_ORIGIN", api_.origin().c_str(), 1);
    write("oauth-clients.json", R"({"google":{"clientId":"gid","clientSecret":"gsecret"}})");
    host_ = std::make_shared<FakeHost>(folder_);
  }
  void TearDown() override { state_.reset(); }

  void write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }

  CalendarState& make_state() {
    state_ = std::make_unique<CalendarState>(host_);
    return *state_;
  }

  // A Google item of the event list, starting `offset` seconds from the host's clock, one hour long.
  nlohmann::json item(const std::string& id, std::int64_t offset = 0) const {
    const std::int64_t start = host_->clock + offset;
    return {{"id", id},
            {"summary", "Meeting " + id},
            {"start", {{"dateTime", capture_core::calendar::rfc3339::fmt_rfc3339(start)}}},
            {"end", {{"dateTime", capture_core::calendar::rfc3339::fmt_rfc3339(start + 3600)}}},
            {"hangoutLink", "https://meet.google.com/" + id}};
  }

  fakes::identity_provider::IdentityProvider provider_;
  fakes::google_calendar::CalendarServer api_;
  ::zemly::testing::TempDir temp_{"calendar"};
  fs::path folder_ = temp_.path();
  std::shared_ptr<FakeHost> host_;
  std::unique_ptr<CalendarState> state_;
};

}  // namespace calendar::testing
