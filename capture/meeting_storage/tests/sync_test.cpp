/*
 * Drives the status, folder and sweep commands of storage sync through a fake host, from the
 * configuration down to the blobs that arrive. The base fixture gives each test a fresh temporary
 * root; the constructor points the host into it, and the storage stays unset until a test fills it
 * in. Tests that upload call serve() first, which starts the emulator and gives the host a
 * matching account and token. The other tests check answers, log lines and local state only.
 */
#include "capture/meeting_storage/sync.h"

#include "capture/meeting_storage/tests/storage_fixture.h"

#include "testing/fakes/blob_storage/azurite.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

namespace meeting_storage {
namespace {

namespace fs = std::filesystem;

// Plain members let a test change the application's state between two calls. token() ignores the
// force flag and never refuses. Session 3 is the default that the latch test relies on.
class FakeHost : public Host {
 public:
  std::optional<ai::storage_config::MeetingStorage> setup() override { return storage; }
  std::optional<fs::path> events() override { return events_folder; }
  std::optional<fs::path> app_data() override { return data_folder; }
  bool signed_in_with_microsoft() override { return signed_in; }
  std::uint64_t session() override { return session_number; }
  std::optional<std::string> email() override { return "anna@example.com"; }
  common::Result<AccessToken, AccessDenied> token(bool) override {
    ++token_calls;
    if (before_token) before_token();
    return AccessToken{bearer, "anna@example.com"};
  }

  std::optional<ai::storage_config::MeetingStorage> storage;
  std::optional<fs::path> events_folder;
  std::optional<fs::path> data_folder;
  bool signed_in = true;
  std::uint64_t session_number = 3;
  std::string bearer = "token";
  // Atomic because the concurrent test requests tokens from two threads.
  std::atomic<int> token_calls = 0;
  std::function<void()> before_token;  // runs in the calling thread before each token
};

// Members go in reverse order of declaration: the trust first, then the emulator, and only then
// does the base class remove root_, which contains the emulator's folder.
class Sync : public testing::StorageFixture {
 protected:
  Sync() {
    host_.events_folder = events_;
    host_.data_folder = root_ / "data";
  }

  // The emulator with the container "meetings", trusted by this process and set up as the storage.
  const fakes::blob_storage::Azurite& serve() {
    azurite_.emplace("zemlytest", root_ / "azurite");
    // EXPECT, because ASSERT needs a function that returns void.
    EXPECT_EQ(azurite_->create_container("meetings"), 201);
    trust_.emplace(azurite_->ca_file(), azurite_->hosts());
    host_.storage = ai::storage_config::MeetingStorage{"zemlytest", "meetings", false};
    // Issued for the same address that token() reports as the email, which is the first path
    // segment of every blob.
    host_.bearer = azurite_->token("anna@example.com");
    return *azurite_;
  }

  FakeHost host_;
  std::optional<fakes::blob_storage::Azurite> azurite_;
  std::optional<fakes::tls::TrustInProcess> trust_;
};

// The fake host is signed in, yet signedIn must read false: without a storage the status carries
// no sign-in state.
TEST_F(Sync, NotConfiguredAnswersOffWhateverTheSignIn) {
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_status(state_, host_)),
            nlohmann::ordered_json::parse(R"({"configured":false,"signedIn":false,"latched":null,"account":null,"container":null})"));
  const auto off = nlohmann::ordered_json::parse(R"({"status":"off","uploaded":0,"failed":0,"code":null,"pending":[]})");
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_folder(state_, host_, "m")), off);
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_sweep(state_, host_, std::nullopt)), off);
  // None of the three calls may fix a start point while nothing is configured.
  EXPECT_FALSE(fs::exists(root_ / "data" / "meeting-storage.json"));

  // A storage alone is not enough; without an events folder the status is still unconfigured.
  host_.storage = ai::storage_config::MeetingStorage{"acct", "meetings", false};
  host_.events_folder.reset();
  EXPECT_FALSE(storage_sync_status(state_, host_).configured);
}

TEST_F(Sync, StatusReportsOnlyALatchOfThisSessionAndFixesTheStartPoint) {
  host_.storage = ai::storage_config::MeetingStorage{"acct", "meetings", true};
  // The latch carries session 3, the host's current session, so the status shows it.
  state_.set_latch(Latch{"AuthorizationFailure", 3});
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_status(state_, host_)),
            nlohmann::ordered_json::parse(
                R"({"configured":true,"signedIn":true,"latched":"AuthorizationFailure","account":"acct","container":"meetings"})"));
  EXPECT_TRUE(fs::exists(root_ / "data" / "meeting-storage.json"));

  // With session 4 the same latch belongs to an earlier session and is hidden; signing out leaves
  // the storage configured.
  host_.session_number = 4;
  host_.signed_in = false;
  EXPECT_EQ(storage_sync_status(state_, host_), (StorageStatus{true, false, std::nullopt, "acct", "meetings"}));
  EXPECT_TRUE(state_.latch());  // left for the next run to clear
}

// Each case must fail for its own reason, so the exact log line is compared as well as the shared
// "not-ours" answer. The link exists inside the events folder but leads to a sibling of it.
TEST_F(Sync, FolderNamesThatDoNotResolveInsideTheEventsFolderAreNotOurs) {
  host_.storage = ai::storage_config::MeetingStorage{"acct", "meetings", false};
  meeting("inside", {});
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", events_ / "linked");
  const struct {
    const char* folder;
    const char* line;
  } cases[] = {
      {"../inside", "storage sync: skipped (not a plain folder name)\n"},
      {"linked", "storage sync: skipped (outside the events folder)\n"},
      {"missing", "storage sync: skipped (no such folder)\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(storage_sync_folder(state_, host_, c.folder), run::FolderResult::skipped("not-ours")) << c.folder;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  }
  // The names are turned down before any token is requested.
  EXPECT_EQ(host_.token_calls, 0);
}

// The commands with the product's own base address, reaching the emulator through the test builds'
// host mapping and CA.
TEST_F(Sync, FolderAndSweepUploadToTheConfiguredAccountAndContainer) {
  const auto& azurite = serve();

  meeting("first", {"notes.txt"});
  // The count of 2 is meeting.json and notes.txt.
  EXPECT_EQ(storage_sync_folder(state_, host_, "first"), (run::FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite.head("/meetings/anna@example.com/first/notes.txt").status, 200);

  // Both began after the start point that the first status query fixed.
  fs::create_directories(root_ / "data");
  // 1700000000 falls in November 2023, well before the fixture's fixed startedAt of
  // 2026-03-04T09:00:00Z (1772614800).
  write(root_ / "data" / "meeting-storage.json", R"({"since": 1700000000})");
  meeting("second", {"transcript.txt"});
  meeting("open", {"transcript.txt"});
  // "first" is already synced and adds nothing, and "open" is named as the folder to leave out, so
  // the 2 files are those of "second". Its storage-sync.json is uploaded too but not counted.
  EXPECT_EQ(storage_sync_sweep(state_, host_, "open"), (run::FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite.head("/meetings/anna@example.com/second/storage-sync.json").status, 200);
  EXPECT_EQ(azurite.head("/meetings/anna@example.com/open/meeting.json").status, 404);
}

TEST_F(Sync, OneMeetingHeldUpHoldsNoOtherMeetingsSync) {
  const auto& azurite = serve();
  fs::create_directories(root_ / "data");
  write(root_ / "data" / "meeting-storage.json", R"({"since": 1700000000})");
  meeting("a-slow", {"notes.txt"});
  meeting("b", {"notes.txt"});
  meeting("c", {"notes.txt"});

  // The run of "a-slow" waits in its token request until the test lets it go.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<void> waiting;
  // Only the first token request blocks: exchange(false) returns true once, and later requests
  // pass straight through. The flag sits behind a shared_ptr because std::function needs a
  // copyable callable and an atomic cannot be copied.
  host_.before_token = [&, first = std::make_shared<std::atomic<bool>>(true)] {
    if (first->exchange(false)) {
      waiting.set_value();
      released.wait();
    }
  };
  auto slow = std::async(std::launch::async, [&] { return storage_sync_folder(state_, host_, "a-slow"); });
  // From here on "a-slow" is certainly under way, so the other runs cannot start ahead of it.
  waiting.get_future().wait();

  auto others = std::async(std::launch::async, [&] {
    // Braces evaluate left to right, so "b" is finished before the sweep starts and only the 2
    // files of "c" remain for it.
    return std::pair{storage_sync_folder(state_, host_, "b"), storage_sync_sweep(state_, host_, std::nullopt)};
  });
  // Lets "a-slow" go however the test ends, before anything waits for the runs.
  const std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> release(&go, [](std::promise<void>* p) { p->set_value(); });
  ASSERT_EQ(others.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "held behind a-slow";
  const auto [folder, sweep] = others.get();
  EXPECT_EQ(folder, (run::FolderResult{"synced", 2, 0, std::nullopt}));
  // The sweep leaves the folder that is under way to its own run.
  EXPECT_EQ(sweep, (run::FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite.head("/meetings/anna@example.com/c/notes.txt").status, 200);
  // Still waiting in its token request, which shows the others finished during the hold and not
  // after it.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace meeting_storage
