// The hosted account's key form saved into the real keyring of the test's own session bus, with a
// display for the keyring's prompts.

#include "capture/setup_import/import.h"

#include "capture/ai/state.h"
#include "capture/login/commands.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"
#include "capture/login/tests/fake_host.h"
#include "testing/support/keyring.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace setup_import {
namespace {

const std::string kKey = R"({"vendor":"zemly","zemly":{"server":"https://live.acme.com","key":"zemly_ak_new"}})";

TEST(KeyFormImport, ALockedKeyringIsUnlockedByTheUserFirst) {
  const zemly::testing::TempDir root;
  const auto host = std::make_shared<login::testing::KeyringHost>(root / "app");
  login::LoginState login{host};
  login::load::start(login);
  ai::AiState ai;
  auto& store = host->keychain();
  ASSERT_EQ(login::secrets::write_account(store, {"https://old.acme.com", "zemly_ak_old"}, keychain::kNoStop),
            std::nullopt);
  zemly::testing::lock_keyring();

  auto saved = std::async(std::launch::async, [&] {
    return save_blocking({login, ai, [] { return false; }}, "main", {{"ai.json", kKey}});
  });
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt()) << "no unlock prompt";
  const auto done = saved.get();
  ASSERT_TRUE(done) << done.error();
  const auto account = login::secrets::read_account(store);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->key, "zemly_ak_new");
}

// Signed out while a sign-in is still saved (its removal refused before), then signed out again while
// the keyring is locked and its unlock prompt is turned down: the sign-out says it was not completed,
// and a setup import once the keyring is unlocked removes the saved sign-in before it reads the
// sign-in again, so the user stays signed out.
class SignOutWhileLocked : public login::testing::SignInFixture {};

TEST_F(SignOutWhileLocked, ATurnedDownUnlockLeavesTheSignOutUndoneUntilTheNextImport) {
  host_ = std::make_shared<login::testing::KeyringHost>(folder_);
  auto& login = start();
  ai::AiState ai;
  auto& store = host_->keychain();
  ASSERT_EQ(store.remove(login::secrets::kService, "google-cloud", keychain::kNoStop), std::nullopt);
  login::load::start(login);
  host_->wait_for("signedOut");
  ASSERT_EQ(login::secrets::write_at(store, "google-cloud", {"ann@acme.com", "Ann Example", "r"}, keychain::kNoStop),
            std::nullopt);

  zemly::testing::lock_keyring();
  ASSERT_EQ(login::commands::sign_out(login), std::nullopt);
  ASSERT_TRUE(zemly::testing::refuse_unlock_prompt()) << "the sign-out did not ask for the unlock";
  nlohmann::json refused;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !refused["lastError"].is_string() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    refused = host_->views().back();
  }
  EXPECT_EQ(refused["status"], "signedOut");
  EXPECT_EQ(refused["lastError"],
            "The sign-out could not be completed: the sign-in is still saved on this computer (keychain: the keyring "
            "is locked)");

  // The user unlocks the keyring for something else: the saved sign-in is still there.
  auto unlocked = std::async(std::launch::async, [&] { return store.unlock(keychain::kNoStop); });
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt());
  ASSERT_EQ(unlocked.get(), std::nullopt);
  const auto left = login::secrets::read_at(store, "google-cloud");
  ASSERT_TRUE(left && *left) << "the refused sign-out removed the entry all the same";

  const std::vector<SetupFile> files = {
      {"ai.json", R"({"vendor":"google","google":{"project":"p1"},"signIn":{"domain":"acme.com"}})"},
      {"oauth-clients.json", R"({"google":{"clientId":"gid","clientSecret":"gsecret"}})"}};
  const auto saved = save_blocking({login, ai, [] { return false; }}, "main", files);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(host_->wait_for_load(), "signedOut");
  const auto after = login::secrets::read_at(store, "google-cloud");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, std::nullopt);
}

}  // namespace
}  // namespace setup_import
