#pragma once

#include "testing/fakes/identity_provider/fake_browser.h"
#include "testing/fakes/identity_provider/identity_provider.h"
#include "capture/login/host.h"
#include "capture/login/state.h"
#include "testing/fakes/secret_store/memory_store.h"
#include "testing/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace login::testing {

namespace fs = std::filesystem;

// The sign-in's host without the application: it records the events, opens pages in a fake
// browser, keeps the keychain in memory and lets the test set the clock.
class FakeHost : public Host {
 public:
  explicit FakeHost(fs::path app_data) : app_data_(std::move(app_data)) {}

  void emit_status(std::string view) override {
    std::lock_guard lock(mutex_);
    views_.push_back(nlohmann::json::parse(view));
    texts_.push_back(std::move(view));
    changed_.notify_all();
  }
  std::optional<std::string> open_browser(const std::string& url, const std::atomic<bool>&) override {
    if (!browser_opens) return "opener: no program could open " + url;
    if (follow) browser.open(url);
    return std::nullopt;
  }
  void show_main() override { ++shown; }
  std::optional<fs::path> app_data() override { return app_data_; }
  keychain::SecretStore& keychain() override { return store; }
  std::unique_ptr<oauth::http::Client> http() override { return oauth::http::platform_client(); }
  std::uint64_t now() override {
    ++clock_reads;
    return clock;
  }

  std::vector<nlohmann::json> views() const {
    std::lock_guard lock(mutex_);
    return views_;
  }
  // The last event's payload as it was sent.
  std::string last_text() const {
    std::lock_guard lock(mutex_);
    return texts_.empty() ? "" : texts_.back();
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& view : views()) out.push_back(view["status"]);
    return out;
  }
  // Waits (up to 60 s) until the latest event names this status; that event.
  nlohmann::json wait_for(const std::string& status) {
    std::unique_lock lock(mutex_);
    const bool seen = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return !views_.empty() && views_.back()["status"] == status;
    });
    EXPECT_TRUE(seen) << "no \"" << status << "\" event";
    return views_.empty() ? nlohmann::json() : views_.back();
  }
  // Waits (up to 60 s) until the last event says the sign-in is no longer loading; its status.
  std::string wait_for_load() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60),
                      [&] { return !views_.empty() && views_.back()["status"] != "loading"; });
    return views_.empty() ? "" : views_.back()["status"].get<std::string>();
  }

  fakes::identity_provider::FakeBrowser browser;
  fakes::secret_store::MemoryStore store;
  std::atomic<std::uint64_t> clock{1'000'000};
  std::atomic<int> clock_reads{0};  // lets a test see how far a request on another thread got
  std::atomic<int> shown{0};
  std::atomic<bool> follow{true};  // false: the user never comes back from the browser
  std::atomic<bool> browser_opens{true};  // false: no program can open the browser

 private:
  fs::path app_data_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> views_;
  std::vector<std::string> texts_;
};

// The host with the real keyring of the test's own session bus (scripts/testenv --dbus) in place of
// the one in memory.
class KeyringHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  keychain::SecretStore& keychain() override { return *keyring_; }

 private:
  std::unique_ptr<keychain::SecretStore> keyring_ = keychain::secret_service();
};

// A data folder with a Google sign-in setup for acme.com, and the fake provider standing in for Google.
class SignInFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZEMLY_TEST_IDENTITY_ORIGIN", provider_.origin().c_str(), 1);
    write("ai.json", R"({"vendor":"google","google":{"project":"p1"},"signIn":{"domain":"acme.com"}})");
    write("oauth-clients.json", R"({"google":{"clientId":"gid","clientSecret":"gsecret"}})");
    provider_.set_claims(claims_for("ann@acme.com"));
    host_ = std::make_shared<FakeHost>(folder_);
  }
  void TearDown() override { state_.reset(); }

  static nlohmann::json claims_for(const std::string& email) {
    return {{"sub", "1"}, {"iss", "https://accounts.google.com"}, {"aud", "gid"}, {"exp", 2'000'000'000},
            {"email", email}, {"email_verified", true}, {"hd", "acme.com"}, {"name", "Ann Example"}};
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }

  LoginState& start() {
    state_ = std::make_unique<LoginState>(host_);
    return *state_;
  }

  fakes::identity_provider::IdentityProvider provider_;
  ::zemly::testing::TempDir temp_{"login"};
  fs::path folder_ = temp_.path();
  std::shared_ptr<FakeHost> host_;
  std::unique_ptr<LoginState> state_;
};

}  // namespace login::testing
