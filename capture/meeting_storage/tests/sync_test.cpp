#include "capture/meeting_storage/sync.h"

#include "capture/meeting_storage/tests/storage_fixture.h"

#include "testing/fakes/blob_storage/azurite.h"

#include <gmock/gmock.h>

namespace meeting_storage {
namespace {

namespace fs = std::filesystem;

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
    return AccessToken{bearer, "anna@example.com"};
  }

  std::optional<ai::storage_config::MeetingStorage> storage;
  std::optional<fs::path> events_folder;
  std::optional<fs::path> data_folder;
  bool signed_in = true;
  std::uint64_t session_number = 3;
  std::string bearer = "token";
  int token_calls = 0;
};

class Sync : public testing::StorageFixture {
 protected:
  Sync() {
    host_.events_folder = events_;
    host_.data_folder = root_ / "data";
  }
  FakeHost host_;
};

TEST_F(Sync, NotConfiguredAnswersOffWhateverTheSignIn) {
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_status(state_, host_)),
            nlohmann::ordered_json::parse(R"({"configured":false,"signedIn":false,"latched":null,"account":null,"container":null})"));
  const auto off = nlohmann::ordered_json::parse(R"({"status":"off","uploaded":0,"failed":0,"code":null,"pending":[]})");
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_folder(state_, host_, "m")), off);
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_sweep(state_, host_, std::nullopt)), off);
  EXPECT_FALSE(fs::exists(root_ / "data" / "meeting-storage.json"));

  host_.storage = ai::storage_config::MeetingStorage{"acct", "meetings", false};
  host_.events_folder.reset();
  EXPECT_FALSE(storage_sync_status(state_, host_).configured);
}

TEST_F(Sync, StatusReportsOnlyALatchOfThisSessionAndFixesTheStartPoint) {
  host_.storage = ai::storage_config::MeetingStorage{"acct", "meetings", true};
  state_.set_latch(Latch{"AuthorizationFailure", 3});
  EXPECT_EQ(nlohmann::ordered_json(storage_sync_status(state_, host_)),
            nlohmann::ordered_json::parse(
                R"({"configured":true,"signedIn":true,"latched":"AuthorizationFailure","account":"acct","container":"meetings"})"));
  EXPECT_TRUE(fs::exists(root_ / "data" / "meeting-storage.json"));

  host_.session_number = 4;
  host_.signed_in = false;
  EXPECT_EQ(storage_sync_status(state_, host_), (StorageStatus{true, false, std::nullopt, "acct", "meetings"}));
  EXPECT_TRUE(state_.latch());  // left for the next run to clear
}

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
  EXPECT_EQ(host_.token_calls, 0);
}

// The commands with the product's own base address, reaching the emulator through the test builds'
// host mapping and CA.
TEST_F(Sync, FolderAndSweepUploadToTheConfiguredAccountAndContainer) {
  fakes::blob_storage::Azurite azurite("zemlytest", root_ / "azurite");
  ASSERT_EQ(azurite.create_container("meetings"), 201);
  fakes::tls::TrustInProcess trust(azurite.ca_file(), azurite.hosts());
  host_.storage = ai::storage_config::MeetingStorage{"zemlytest", "meetings", false};
  host_.bearer = azurite.token("anna@example.com");

  meeting("first", {"notes.txt"});
  EXPECT_EQ(storage_sync_folder(state_, host_, "first"), (run::FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite.head("/meetings/anna@example.com/first/notes.txt").status, 200);

  // Both began after the start point that the first status query fixed.
  fs::create_directories(root_ / "data");
  write(root_ / "data" / "meeting-storage.json", R"({"since": 1700000000})");
  meeting("second", {"transcript.txt"});
  meeting("open", {"transcript.txt"});
  EXPECT_EQ(storage_sync_sweep(state_, host_, "open"), (run::FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite.head("/meetings/anna@example.com/second/storage-sync.json").status, 200);
  EXPECT_EQ(azurite.head("/meetings/anna@example.com/open/meeting.json").status, 404);
}

}  // namespace
}  // namespace meeting_storage
