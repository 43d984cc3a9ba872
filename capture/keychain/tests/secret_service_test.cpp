#include "capture/keychain/keychain.h"
#include "testing/support/keyring.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

// Runs against a private session bus with an unlocked gnome-keyring of its own and a display for
// its prompts (scripts/testenv).
namespace keychain {
namespace {

const std::string kService = "com.vostrane.zemly.kest.test";

std::string lookup_with_secret_tool(const std::string& account) {
  const std::string command = "secret-tool lookup service " + kService + " account " + account;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 256> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

TEST(SecretService, WritesReadsReplacesAndRemoves) {
  const auto store = secret_service();
  EXPECT_TRUE(std::holds_alternative<NotFound>(store->read(kService, "ann")));
  EXPECT_EQ(store->write(kService, "ann", R"({"a":1})", kNoStop), std::nullopt);
  EXPECT_EQ(std::get<std::string>(store->read(kService, "ann")), R"({"a":1})");
  EXPECT_EQ(lookup_with_secret_tool("ann"), R"({"a":1})");
  EXPECT_EQ(store->write(kService, "ann", "second", kNoStop), std::nullopt);
  EXPECT_EQ(std::get<std::string>(store->read(kService, "ann")), "second");
  EXPECT_TRUE(std::holds_alternative<NotFound>(store->read(kService, "bob")));
  EXPECT_EQ(store->remove(kService, "ann", kNoStop), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<NotFound>(store->read(kService, "ann")));
  EXPECT_EQ(store->remove(kService, "ann", kNoStop), std::nullopt);  // not there counts as removed
}

using zemly::testing::lock_keyring;

TEST(SecretService, ALockedKeyringIsAnErrorNotAMissingEntry) {
  const auto store = secret_service();
  ASSERT_EQ(store->write(kService, "ann", "value", kNoStop), std::nullopt);
  lock_keyring();

  const auto read = store->read(kService, "ann");
  ASSERT_TRUE(std::holds_alternative<Failure>(read));
  EXPECT_TRUE(std::get<Failure>(read).text.starts_with("keychain: ")) << std::get<Failure>(read).text;
  // The locked keyring still tells a missing entry from a locked one, without a prompt.
  EXPECT_TRUE(std::holds_alternative<NotFound>(store->read(kService, "bob")));
  EXPECT_FALSE(zemly::testing::unlock_prompt_up());
  EXPECT_EQ(std::get<Failure>(read).status, kLocked) << std::get<Failure>(read).text;
  // A removal that must not prompt fails at once, and the entry is still there after the unlock.
  EXPECT_EQ(store->remove(kService, "ann", kNoPrompt), (Failure{"keychain: the keyring is locked", kLocked}));
  auto unlocked = std::async(std::launch::async, [&] { return store->unlock(kNoStop); });
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt());
  ASSERT_EQ(unlocked.get(), std::nullopt);
  EXPECT_EQ(std::get<std::string>(store->read(kService, "ann")), "value");
}

// A removal from a locked keyring asks for the unlock: answered, the entry is gone; turned down, the
// removal fails and the entry is still there once the keyring is unlocked.
TEST(SecretService, ARemovalFromALockedKeyringHappensOnlyAfterTheUnlock) {
  const auto store = secret_service();
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "turned down");
    ASSERT_EQ(store->write(kService, "ann", "value", kNoStop), std::nullopt);
    lock_keyring();
    auto removed = std::async(std::launch::async, [&] { return store->remove(kService, "ann", kNoStop); });
    ASSERT_TRUE(answered ? zemly::testing::answer_unlock_prompt() : zemly::testing::refuse_unlock_prompt())
        << "the removal did not ask for the unlock";
    if (answered) {
      EXPECT_EQ(removed.get(), std::nullopt);
      EXPECT_TRUE(std::holds_alternative<NotFound>(store->read(kService, "ann")));
      continue;
    }
    EXPECT_EQ(removed.get(), (Failure{"keychain: the keyring is locked", kLocked}));
    auto unlocked = std::async(std::launch::async, [&] { return store->unlock(kNoStop); });
    ASSERT_TRUE(zemly::testing::answer_unlock_prompt());
    ASSERT_EQ(unlocked.get(), std::nullopt);
    EXPECT_EQ(std::get<std::string>(store->read(kService, "ann")), "value");
  }
}

const Failure kLockedFailure{"keychain: the keyring is locked", kLocked};

// A write into the locked keyring, which asks on the test display for its password: nobody answers
// while the write waits. However the write gives up, the desktop's keyring service keeps running.
class UnansweredPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(store_->write(kService, "ann", "value", kNoStop), std::nullopt);
    lock_keyring();
    keyring_ = zemly::testing::keyring_service_pid();
    ASSERT_NE(keyring_, 0);
  }
  void TearDown() override {
    EXPECT_TRUE(zemly::testing::keyring_service_kept(keyring_)) << "the keyring service went down";
  }
  std::future<Done> write(const std::atomic<bool>& stop) { return write(stop, *store_); }
  static std::future<Done> write(const std::atomic<bool>& stop, SecretStore& store) {
    return std::async(std::launch::async, [&store, &stop] { return store.write(kService, "ann", "second", stop); });
  }

  std::unique_ptr<SecretStore> store_ = secret_service(std::chrono::seconds(5));
  pid_t keyring_ = 0;
};

TEST_F(UnansweredPrompt, AStopEndsTheWrite) {
  using namespace std::chrono_literals;
  std::atomic<bool> stop{false};
  // A store that waits for minutes: only the stop ends this write, however long a busy display takes
  // to show the prompt.
  const auto patient = secret_service(std::chrono::minutes(5));
  auto written = write(stop, *patient);
  ASSERT_TRUE(zemly::testing::unlock_prompt_shown());
  EXPECT_EQ(written.wait_for(500ms), std::future_status::timeout) << "the write did not wait for the prompt";
  stop = true;
  ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(written.get(), kLockedFailure);
}

TEST_F(UnansweredPrompt, TheWriteGivesUpAfterItsWait) {
  using namespace std::chrono_literals;
  const auto started = std::chrono::steady_clock::now();
  auto written = write(kNoStop);
  ASSERT_EQ(written.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(written.get(), kLockedFailure);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
}

// The application quits while its prompt is up.
TEST_F(UnansweredPrompt, TheStoreCanGoWhileItsPromptIsUp) {
  std::atomic<bool> stop{false};
  // A store that waits for minutes: only the stop ends this write, however long a busy display takes
  // to show the prompt.
  const auto patient = secret_service(std::chrono::minutes(5));
  auto written = write(stop, *patient);
  ASSERT_TRUE(zemly::testing::unlock_prompt_shown());
  stop = true;
  EXPECT_EQ(written.get(), kLockedFailure);
  store_.reset();
}

// The prompt stays with the user after the write gave up: answering it later unlocks the keyring
// and writes nothing.
TEST_F(UnansweredPrompt, ALateAnswerOnlyUnlocks) {
  using namespace std::chrono_literals;
  std::atomic<bool> stop{false};
  // A store that waits for minutes: only the stop ends this write, however long a busy display takes
  // to show the prompt.
  const auto patient = secret_service(std::chrono::minutes(5));
  auto written = write(stop, *patient);
  ASSERT_TRUE(zemly::testing::unlock_prompt_shown());
  stop = true;
  EXPECT_EQ(written.get(), kLockedFailure);
  ASSERT_TRUE(zemly::testing::answer_unlock_prompt());
  auto read = store_->read(kService, "ann");
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       std::holds_alternative<Failure>(read) && std::chrono::steady_clock::now() < until; read = store_->read(kService, "ann")) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(std::holds_alternative<std::string>(read)) << "the answer did not unlock the keyring";
  EXPECT_EQ(std::get<std::string>(read), "value");
  EXPECT_EQ(store_->unlock(kNoStop), std::nullopt);  // unlocked: no prompt, no wait
}

TEST(SecretService, NoKeyringIsAnError) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  const auto read = secret_service()->read(kService, "ann");
  ASSERT_TRUE(std::holds_alternative<Failure>(read));
  EXPECT_TRUE(std::get<Failure>(read).text.starts_with("keychain: ")) << std::get<Failure>(read).text;
}

}  // namespace
}  // namespace keychain
