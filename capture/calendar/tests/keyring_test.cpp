// The saved connection through the real Secret Service (a keyring of the test's own session bus,
// with a display for its prompts).

#include "capture/calendar/commands.h"
#include "capture/calendar/secrets.h"
#include "capture/calendar/sync.h"
#include "capture/calendar/tests/fake_host.h"
#include "testing/support/keyring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace calendar::secrets {
namespace {

TEST(KeyringTest, TheSavedConnectionMakesARoundTrip) {
  const auto store = keychain::secret_service();
  ASSERT_EQ(remove(*store, "google", keychain::kNoStop), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<keychain::NotFound>(read(*store, "google")));

  const StoredConnection saved{"ann@acme.com", "1//refresh-token"};
  ASSERT_EQ(write(*store, "google", saved, keychain::kNoStop), std::nullopt);
  EXPECT_EQ(std::get<std::string>(store->read(kService, "google")),
            R"({"account":"ann@acme.com","refreshToken":"1//refresh-token"})");
  const auto read_back = read(*store, "google");
  ASSERT_TRUE(std::holds_alternative<StoredConnection>(read_back));
  EXPECT_EQ(std::get<StoredConnection>(read_back), saved);

  ASSERT_EQ(remove(*store, "google", keychain::kNoStop), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<keychain::NotFound>(read(*store, "google")));
  EXPECT_EQ(remove(*store, "google", keychain::kNoStop), std::nullopt);  // already gone counts as removed
}

// The calendar's host with the real keyring in place of the one in memory.
class KeyringHost : public testing::FakeHost {
 public:
  using FakeHost::FakeHost;
  keychain::SecretStore& keychain() override { return *keyring_; }

 private:
  std::unique_ptr<keychain::SecretStore> keyring_ = keychain::secret_service();
};

// A connect whose browser came back while the keyring is locked, and nobody answers its prompt.
class LockedKeyring : public testing::CalendarFixture {
 public:
  void SetUp() override {
    CalendarFixture::SetUp();
    host_ = std::make_shared<KeyringHost>(folder_);
    keyring_ = zemly::testing::keyring_service_pid();
    ASSERT_NE(keyring_, 0);
  }
  pid_t keyring_ = 0;
};

TEST_F(LockedKeyring, ACancelEndsTheWaitAndTheRowSaysWhy) {
  using namespace std::chrono_literals;
  auto& state = make_state();
  sync::start(state);
  host_->wait_for_status("disconnected");
  zemly::testing::lock_keyring();  // after the start-up read, which finds no saved connection
  ASSERT_EQ(commands::connect(state, Provider::Google), std::nullopt);
  ASSERT_TRUE(zemly::testing::unlock_prompt_shown()) << "the save did not ask for the unlock";
  EXPECT_EQ(host_->views().back()["providers"][0]["status"], "connecting") << "the write did not wait for the prompt";

  const auto cancelled = std::chrono::steady_clock::now();
  state.cancel = true;  // calendar_cancel_connect
  const auto ended = host_->wait_for([](const auto& google) { return !google["lastError"].is_null(); }, "an error");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 20s) << "the cancel did not end the wait";
  EXPECT_EQ(ended["status"], "disconnected");
  EXPECT_EQ(ended["lastError"], "keychain: the keyring is locked");
  EXPECT_TRUE(zemly::testing::keyring_service_kept(keyring_)) << "the keyring service went down";
}

// A Disconnect, or the one a change of company runs before the new setup is written (and waits for),
// with the keyring locked: the account stays on the screen as being disconnected while the unlock
// prompt is up. Turned down, the connection is still saved and shown as connected with the failure,
// so Disconnect is on offer again; answered the next time, the saved connection is gone and only
// then does the row say disconnected.
struct DisconnectCase {
  const char* name;
  bool import;  // the change of company's disconnect, whose failure refuses the import
};

class LockedDisconnect : public LockedKeyring, public ::testing::WithParamInterface<DisconnectCase> {
 public:
  // Disconnects as the case does, and answers the prompt it asks for; the failure the import gets.
  std::optional<std::string> disconnect(CalendarState& state, bool answer) {
    // The prompt turned down before is gone first: this one is its own.
    EXPECT_TRUE(testing::eventually([] { return !zemly::testing::unlock_prompt_up(); }));
    auto done = std::async(std::launch::async, [&] {
      if (GetParam().import) return commands::disconnect_now(state, Provider::Google, keychain::kNoStop);
      return commands::disconnect(state, Provider::Google);
    });
    EXPECT_TRUE(zemly::testing::unlock_prompt_shown()) << "the disconnect did not ask for the unlock";
    const auto leaving = host_->views().back()["providers"][0];
    EXPECT_EQ(leaving["status"], "disconnecting");
    EXPECT_EQ(leaving["account"], "ann@acme.com");
    EXPECT_TRUE(answer ? zemly::testing::answer_unlock_prompt() : zemly::testing::refuse_unlock_prompt());
    return done.get();
  }
};

TEST_P(LockedDisconnect, TheAccountStaysUntilTheSavedConnectionIsGone) {
  auto& state = make_state();
  sync::start(state);
  host_->wait_for_status("disconnected");
  ASSERT_EQ(commands::connect(state, Provider::Google), std::nullopt);
  host_->wait_for_status("connected");
  const auto connected = host_->views().size();

  zemly::testing::lock_keyring();
  const auto refused = disconnect(state, false);
  EXPECT_EQ(refused, GetParam().import ? std::optional<std::string>("keychain: the keyring is locked") : std::nullopt);
  const auto kept = host_->wait_for([](const auto& google) { return !google["lastError"].is_null(); }, "an error");
  EXPECT_EQ(kept["status"], "connected");
  EXPECT_EQ(kept["account"], "ann@acme.com");
  EXPECT_EQ(kept["lastError"],
            "The disconnect could not be completed: the connection is still saved on this computer (keychain: the "
            "keyring is locked)");
  const auto views = host_->views();
  EXPECT_TRUE(std::none_of(views.begin() + connected, views.end(),
                           [](const auto& view) { return view["providers"][0]["status"] == "disconnected"; }))
      << "said disconnected while the connection stayed saved";

  EXPECT_EQ(disconnect(state, true), std::nullopt);
  const auto last = [&] { return host_->views().back()["providers"][0]; };
  ASSERT_TRUE(testing::eventually([&] { return last()["status"] == "disconnected"; }));
  EXPECT_TRUE(last()["account"].is_null());
  EXPECT_TRUE(last()["lastError"].is_null());
  EXPECT_TRUE(std::holds_alternative<keychain::NotFound>(read(host_->keychain(), "google")));
  // Nothing saved any more: a further change of company has nothing to ask.
  EXPECT_EQ(commands::disconnect_now(state, Provider::Google, keychain::kNoStop), std::nullopt);
}

// A start whose keyring is locked cannot read the saved connection. Once the keyring is unlocked (its
// prompt answered for the sign-in, at start or for a sign-out), the connection is read again and
// shown connected; still locked, the row stays as it was, and nothing asks for the unlock.
TEST_F(LockedKeyring, TheSavedConnectionIsReadAgainOnceTheKeyringIsUnlocked) {
  const auto store = keychain::secret_service();
  ASSERT_EQ(secrets::write(*store, "google", StoredConnection{"ann@acme.com", "1//refresh-token"}, keychain::kNoStop),
            std::nullopt);
  zemly::testing::lock_keyring();
  auto& state = make_state();
  sync::start(state);
  const auto locked = host_->wait_for_status("disconnected");
  EXPECT_EQ(locked["lastError"], "keychain: the keyring is locked");

  sync::read_again(state);
  const auto last = [&] { return host_->views().back()["providers"][0]; };
  EXPECT_FALSE(testing::eventually([&] { return last()["status"] != "disconnected"; }, std::chrono::seconds(1)));
  EXPECT_FALSE(zemly::testing::unlock_prompt_up()) << "a read asked for the unlock";

  auto unlocked = std::async(std::launch::async, [&] { return store->unlock(keychain::kNoStop); });
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt());
  ASSERT_EQ(unlocked.get(), std::nullopt);
  sync::read_again(state);
  ASSERT_TRUE(testing::eventually([&] { return last()["status"] == "connected"; }));
  EXPECT_EQ(last()["account"], "ann@acme.com");
  EXPECT_TRUE(last()["lastError"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Disconnect, LockedDisconnect,
                         ::testing::Values(DisconnectCase{"Button", false}, DisconnectCase{"ChangeOfCompany", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calendar::secrets
