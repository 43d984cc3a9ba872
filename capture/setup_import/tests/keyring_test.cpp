// The hosted account's key form saved into the real keyring of the test's own session bus, with a
// display for the keyring's prompts.

#include "capture/setup_import/import.h"

#include "capture/ai/state.h"
#include "capture/login/load.h"
#include "capture/login/secrets.h"
#include "capture/login/tests/fake_host.h"
#include "testing/support/keyring.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include <future>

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

}  // namespace
}  // namespace setup_import
