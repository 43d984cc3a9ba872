// The browser sign-in saving into the real keyring of the test's own session bus, with a display for
// the keyring's prompts.

#include "fake_host.h"

#include "capture/login/commands.h"
#include "capture/login/load.h"
#include "testing/support/keyring.h"

namespace login {
namespace {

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

}  // namespace
}  // namespace login
