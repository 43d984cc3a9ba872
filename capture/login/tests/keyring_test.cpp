// The browser sign-in saving into the real keyring of the test's own session bus, with a display for
// the keyring's prompts.

#include "fake_host.h"

#include "capture/login/commands.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"
#include "testing/support/keyring.h"

#include <algorithm>

namespace login {
namespace {

using secrets::StoredLogin;
using testing::SignInFixture;

// The keyring is locked once the saved sign-in was read, and nobody answers its unlock prompt.
class LockedKeyring : public SignInFixture {};

TEST_F(LockedKeyring, ACancelEndsTheWaitAndLeavesTheKeyringServiceRunning) {
  host_ = std::make_shared<testing::KeyringHost>(folder_);
  auto& state = start();
  load::start(state);
  host_->wait_for("signedOut");
  zemly::testing::lock_keyring();
  const auto keyring = zemly::testing::keyring_service_pid();
  ASSERT_NE(keyring, 0);

  ASSERT_EQ(commands::sign_in(state), std::nullopt);
  ASSERT_TRUE(zemly::testing::unlock_prompt_shown()) << "the save did not ask for the unlock";
  EXPECT_EQ(host_->statuses().back(), "signingIn") << "the write did not wait for the prompt";
  const auto cancelled = std::chrono::steady_clock::now();
  state.cancel = true;
  EXPECT_EQ(host_->wait_for("signedOut")["lastError"], "keychain: the keyring is locked");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(20));
  EXPECT_TRUE(zemly::testing::keyring_service_kept(keyring)) << "the keyring service went down";
}

// Signed in, then signed out while the keyring is locked: who is signed in stays on the screen while
// the unlock prompt is up; turned down, the sign-in is shown again with Sign out on offer; answered
// the next time, the saved sign-in is gone and only then does the screen say signed out.
TEST_F(LockedKeyring, ASignOutShowsWhoIsSignedInUntilTheSavedSignInIsGone) {
  host_ = std::make_shared<testing::KeyringHost>(folder_);
  auto& state = start();
  auto& store = host_->keychain();
  ASSERT_EQ(store.remove(secrets::kService, "google-cloud", keychain::kNoStop), std::nullopt);
  load::start(state);
  host_->wait_for("signedOut");
  ASSERT_EQ(commands::sign_in(state), std::nullopt);
  host_->wait_for("signedIn");
  const auto signed_in = host_->statuses().size();

  zemly::testing::lock_keyring();
  ASSERT_EQ(commands::sign_out(state), std::nullopt);
  const auto leaving = host_->views().back();
  EXPECT_EQ(leaving["status"], "signingOut");
  EXPECT_EQ(leaving["name"], "Ann Example");
  EXPECT_EQ(leaving["email"], "ann@acme.com");
  ASSERT_TRUE(zemly::testing::refuse_unlock_prompt()) << "the sign-out did not ask for the unlock";
  const auto kept = host_->wait_for("signedIn");
  EXPECT_EQ(kept["email"], "ann@acme.com");
  EXPECT_EQ(kept["lastError"],
            "The sign-out could not be completed: the sign-in is still saved on this computer (keychain: the keyring "
            "is locked)");
  const auto statuses = host_->statuses();
  EXPECT_EQ(std::count(statuses.begin() + signed_in, statuses.end(), "signedOut"), 0)
      << "said signed out while the sign-in stayed saved";

  ASSERT_EQ(commands::sign_out(state), std::nullopt);
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt()) << "the second sign-out did not ask for the unlock";
  EXPECT_EQ(host_->wait_for("signedOut")["lastError"], nullptr);
  const auto left = secrets::read_at(store, "google-cloud");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::nullopt);
}

// A start whose keyring is still locked (an automatic login) asks for its unlock: answered, the
// saved sign-in is read; turned down, the screen says a sign-in is saved behind the lock, never
// "signed out", and Sign out removes it once the keyring is unlocked. (One start a process: the
// keyring's client keeps what it read.)
class LockedAtStart : public LockedKeyring {
 protected:
  LoginState& start_locked() {
    host_ = std::make_shared<testing::KeyringHost>(folder_);
    const StoredLogin ann{"ann@acme.com", "Ann Example", "r"};
    EXPECT_EQ(secrets::write_at(host_->keychain(), "google-cloud", ann, keychain::kNoStop), std::nullopt);
    zemly::testing::lock_keyring();
    auto& state = start();
    load::start(state);
    return state;
  }
};

TEST_F(LockedAtStart, TheUnlockAnsweredSaysWhoIsSignedIn) {
  start_locked();
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt()) << "the start did not ask for the unlock";
  EXPECT_EQ(host_->wait_for("signedIn")["name"], "Ann Example");
}

TEST_F(LockedAtStart, TheUnlockTurnedDownSaysASignInIsSavedAndOffersSignOut) {
  auto& state = start_locked();
  ASSERT_TRUE(zemly::testing::refuse_unlock_prompt()) << "the start did not ask for the unlock";
  const auto locked = host_->wait_for("locked");
  EXPECT_EQ(locked["email"], nullptr);
  EXPECT_EQ(locked["lastError"], nullptr);
  EXPECT_EQ(commands::sign_in(state), "already signed in");

  ASSERT_EQ(commands::sign_out(state), std::nullopt);
  EXPECT_EQ(host_->views().back()["status"], "signingOut");
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt()) << "the sign-out did not ask for the unlock";
  host_->wait_for("signedOut");
  const auto left = secrets::read_at(host_->keychain(), "google-cloud");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::nullopt);
}

// A start whose keyring is locked tells a saved sign-in from none: the search finds the locked entry
// without unlocking it. Only a saved sign-in is worth the unlock prompt; with none the start says
// signed out at once and asks nothing.
struct LockedStartCase {
  const char* name;
  bool saved;
  const char* status;  // once the prompt, if any, is turned down
};

class LockedStartTable : public LockedKeyring, public ::testing::WithParamInterface<LockedStartCase> {};

TEST_P(LockedStartTable, AsksForTheUnlockOnlyWhenASignInIsSaved) {
  const auto& c = GetParam();
  host_ = std::make_shared<testing::KeyringHost>(folder_);
  auto& store = host_->keychain();
  const StoredLogin ann{"ann@acme.com", "Ann Example", "r"};
  ASSERT_EQ(c.saved ? secrets::write_at(store, "google-cloud", ann, keychain::kNoStop)
                    : store.remove(secrets::kService, "google-cloud", keychain::kNoStop),
            std::nullopt);
  zemly::testing::lock_keyring();
  load::start(start());
  if (c.saved) ASSERT_TRUE(zemly::testing::refuse_unlock_prompt()) << "the start did not ask for the unlock";
  EXPECT_EQ(host_->wait_for_load(), c.status);
  EXPECT_EQ(host_->views().back()["lastError"], nullptr);
  EXPECT_EQ(zemly::testing::unlock_prompt_up(), false) << "a prompt is up that nothing asked for";
}

INSTANTIATE_TEST_SUITE_P(LockedStart, LockedStartTable,
                         ::testing::Values(LockedStartCase{"SignInSaved", true, "locked"},
                                           LockedStartCase{"NothingSaved", false, "signedOut"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace login
