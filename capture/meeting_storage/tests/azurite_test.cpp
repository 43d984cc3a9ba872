#include "capture/meeting_storage/run.h"

#include "capture/meeting_storage/digest.h"
#include "capture/meeting_storage/tests/storage_fixture.h"

#include "testing/fakes/blob_storage/azurite.h"

namespace meeting_storage::run {
namespace {

// Storage sync against Azure's own emulator over HTTPS, under the account's real host name, with
// bearer tokens and a certificate made for this run.
class AgainstAzurite : public testing::StorageFixture {
 protected:
  AgainstAzurite() : azurite_("zemlytest", root_ / "azurite"), io_(state_, events_, transport()) {
    io_.bearer = azurite_.token(io_.email);
  }

  Transport transport() const {
    Transport transport;
    transport.ca_file = azurite_.ca_file();
    transport.connect_to = {azurite_.host() + ":443:127.0.0.1:" + std::to_string(azurite_.port())};
    return transport;
  }

  fakes::blob_storage::Azurite azurite_;
  testing::FakeIo io_;
};

TEST_F(AgainstAzurite, UploadsAMeetingFolderOnceWithTheMarkerLast) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const std::string name = "Weekly sync_2026-03-04_091500";
  const auto folder = meeting(name, {"notes.txt", "transcript.txt", "summary_en-US.txt", "photo_01.jpg", "import.json"});

  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), name, folder, false), (FolderResult{"synced", 5, 0, std::nullopt}));

  const std::string prefix = "/meetings/anna@example.com/Weekly%20sync_2026-03-04_091500/";
  const std::pair<const char*, const char*> stored[] = {
      {"meeting.json", "application/json"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"summary_en-US.txt", "text/plain; charset=utf-8"},
      {"transcript.txt", "text/plain; charset=utf-8"},
      {"photo_01.jpg", "image/jpeg"},
  };
  for (const auto& [file, type] : stored) {
    auto head = azurite_.head(prefix + file);
    EXPECT_EQ(head.status, 200) << file;
    EXPECT_EQ(head.headers["content-type"], type) << file;
    EXPECT_EQ(head.headers["content-md5"], digest::md5_and_len(folder / file)->md5) << file;
  }
  EXPECT_EQ(azurite_.head(prefix + "import.json").status, 404);

  // The stored marker lists every file: it went up after them, as it stood before "sent" was set.
  plan::Marker marker = files::read_marker(folder);
  EXPECT_EQ(marker.files.size(), 5u);
  EXPECT_EQ(marker.sent, marker.digest());
  marker.sent.reset();
  auto head = azurite_.head(prefix + "storage-sync.json");
  EXPECT_EQ(head.headers["content-md5"], digest::md5_base64(*plan::marker_text(marker)));
  EXPECT_EQ(head.headers["content-type"], "application/json");

  // A second run finds nothing to do and asks for no token.
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), name, folder, false), (FolderResult{"synced", 0, 0, std::nullopt}));
  EXPECT_EQ(io_.token_calls.size(), 1u);
}

// Bytes this thread has read through read() and its kin, files and pipes alike.
std::uint64_t bytes_read_by_this_thread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST_F(AgainstAzurite, AFileIsReadOnceForTheListingAndOnceForItsBody) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {});
  constexpr std::size_t kSize = 8 << 20;
  std::string picture(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) picture[i] = static_cast<char>((i * 2654435761u) >> 13);
  write(folder / "photo_01.jpg", picture);

  const auto before = bytes_read_by_this_thread();
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 2, 0, std::nullopt}));
  const auto read = bytes_read_by_this_thread() - before;
  EXPECT_GE(read, 2 * kSize);
  EXPECT_LT(read, 2 * kSize + kSize / 2) << "read " << read << " bytes for a picture of " << kSize;
}

TEST_F(AgainstAzurite, AFileChangedSinceTheListingGoesUpWithTheDigestOfWhatIsSent) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {"notes.txt"});
  io_.after_list = [&] {
    write(folder / "notes.txt", "CONTENT OF notes.txt");  // the same size
    std::filesystem::last_write_time(folder / "notes.txt", std::filesystem::last_write_time(folder / "notes.txt") + std::chrono::seconds(2));
  };
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/notes.txt").headers["content-md5"],
            digest::md5_base64("CONTENT OF notes.txt"));
}

TEST_F(AgainstAzurite, MissingContainerSwitchesStorageOff) {
  const auto folder = meeting("m", {"notes.txt"});
  EXPECT_EQ(sync_folder(io_, azurite_.base("nocontainer"), "m", folder, false),
            (FolderResult{"off", 0, 0, "ContainerNotFound"}));
  EXPECT_EQ(state_.latch(), (Latch{"ContainerNotFound", 1}));
  EXPECT_EQ(io_.lines.back(), "storage sync: off (ContainerNotFound)");
  EXPECT_TRUE(files::read_marker(folder).files.empty());
}

}  // namespace
}  // namespace meeting_storage::run
