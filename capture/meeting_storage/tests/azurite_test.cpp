/*
 * Runs folder syncs and a sweep against a local blob-storage emulator and checks both sides: the
 * result and marker a run leaves, and the blobs storage then holds. The fixture aims the client at
 * the emulator and gives the fake I/O a token; a test writes a meeting folder, syncs it and reads
 * the blobs back with HEAD requests. Many tests sync the same folder twice, because what the first
 * run records decides what the second sends. Helpers count bytes read, cut a connection midway and
 * take away read access.
 */
#include "capture/meeting_storage/run.h"

#include "capture/meeting_storage/digest.h"
#include "capture/meeting_storage/tests/storage_fixture.h"

#include "testing/fakes/blob_storage/azurite.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace meeting_storage::run {
namespace {

// Storage sync against Azure's own emulator over HTTPS, under the account's real host name, with
// bearer tokens and a certificate made for this run.
class AgainstAzurite : public testing::StorageFixture {
 protected:
  // `io_` is built from `transport()`, which asks the emulator for its host, port and CA file, so
  // `azurite_` must stay declared before `io_`. The token is made for the e-mail address the fake
  // already has, since blob paths begin with that address.
  AgainstAzurite() : azurite_("zemlytest", root_ / "azurite"), io_(state_, events_, transport()) {
    io_.bearer = azurite_.token(io_.email);
  }

  Transport transport() const {
    Transport transport;
    transport.ca_file = azurite_.ca_file();
    // Sends connections meant for port 443 of the account's host to the emulator's loopback port.
    // URLs and the certificate check keep the real host name, so no test-only address gets into
    // the code under test.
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

  // Six files lie in the folder, as `meeting` adds meeting.json to the five named. import.json
  // stays behind, which leaves 5, and the marker's own upload is not counted.
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), name, folder, false), (FolderResult{"synced", 5, 0, std::nullopt}));

  // The space in the folder name is percent-encoded in the blob's path, while the @ of the address
  // stands as it is.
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
  // The one call is the first run's: a single token served all its uploads.
  EXPECT_EQ(io_.token_calls.size(), 1u);
}

// Bytes this thread has read through read() and its kin, files and pipes alike.
std::uint64_t bytes_read_by_this_thread() {
  // The file holds lines such as "rchar: 1234", read here as pairs of key and value. The count
  // belongs to the calling thread, so it covers a sync only as far as that sync reads on the
  // thread that called it. If the file cannot be opened, the loop finds no pair and the answer is
  // 0.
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
  // At 8 MiB the picture stays below `kBlocksFrom` (16 MiB), so it goes up in one request and not
  // in blocks.
  constexpr std::size_t kSize = 8 << 20;
  std::string picture(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) picture[i] = static_cast<char>((i * 2654435761u) >> 13);
  write(folder / "photo_01.jpg", picture);

  const auto before = bytes_read_by_this_thread();
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 2, 0, std::nullopt}));
  const auto read = bytes_read_by_this_thread() - before;
  EXPECT_GE(read, 2 * kSize);
  // Two passes over the picture make 16 MiB and the limit is 20 MiB. The 4 MiB between them leave
  // room for meeting.json, the marker and other small reads, while a third pass would reach 24 MiB
  // and fail.
  EXPECT_LT(read, 2 * kSize + kSize / 2) << "read " << read << " bytes for a picture of " << kSize;
}

TEST_F(AgainstAzurite, AFileThatKeepsItsStampIsNotReadAgainAndAnyWriteIsSeen) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {});
  constexpr std::size_t kSize = 8 << 20;
  write(folder / "photo_01.jpg", std::string(kSize, 'a'));
  ASSERT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 2, 0, std::nullopt}));

  auto before = bytes_read_by_this_thread();
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 0, 0, std::nullopt}));
  // Hashing the picture again would read 8 MiB; the limit of 1 MiB leaves room for the marker and
  // the small files.
  EXPECT_LT(bytes_read_by_this_thread() - before, kSize / 8) << "the unchanged picture was read again";

  // New bytes of the same size, the modification time put back: the change time still tells.
  const auto modified = std::filesystem::last_write_time(folder / "photo_01.jpg");
  write(folder / "photo_01.jpg", std::string(kSize, 'b'));
  std::filesystem::last_write_time(folder / "photo_01.jpg", modified);
  // Only the picture counts: meeting.json has not changed since the first run.
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 1, 0, std::nullopt}));
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/photo_01.jpg").headers["content-md5"],
            digest::md5_base64(std::string(kSize, 'b')));
}

TEST_F(AgainstAzurite, AFileChangedSinceTheListingGoesUpWithTheDigestOfWhatIsSent) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {"notes.txt"});
  // Changes the file in the middle of the run, after its digest was taken for the listing. The
  // client then finds that the opened file no longer has the digest's stamp and hashes it anew;
  // with the old digest, the MD5 sent would not fit the body.
  io_.after_list = [&] {
    write(folder / "notes.txt", "CONTENT OF notes.txt");  // the same size
    // Moves the modification time by two seconds, so the stamp differs even where the file
    // system's clock is too coarse to tell the two writes apart.
    std::filesystem::last_write_time(folder / "notes.txt", std::filesystem::last_write_time(folder / "notes.txt") + std::chrono::seconds(2));
  };
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/notes.txt").headers["content-md5"],
            digest::md5_base64("CONTENT OF notes.txt"));
}

TEST_F(AgainstAzurite, MissingContainerSwitchesStorageOff) {
  const auto folder = meeting("m", {"notes.txt"});
  // The container is left uncreated on purpose. The refusal concerns the whole destination and not
  // one file, so the run ends as "off" with the reason and counts no file.
  EXPECT_EQ(sync_folder(io_, azurite_.base("nocontainer"), "m", folder, false),
            (FolderResult{"off", 0, 0, "ContainerNotFound"}));
  EXPECT_EQ(state_.latch(), (Latch{"ContainerNotFound", 1}));
  EXPECT_EQ(io_.lines.back(), "storage sync: off (ContainerNotFound)");
  // A file listed here would pass for stored in a later run, so a refused run must list none.
  EXPECT_TRUE(files::read_marker(folder).files.empty());
}

TEST_F(AgainstAzurite, AStalledServerIsGivenUpWithinTheStallWindowAndTheNextRunSends) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {});
  // Far more than the socket buffers take: the sender waits on the emulator.
  write(folder / "audio_you.mp3", std::string(24 << 20, 'x'));
  // Two seconds in place of the product's 30 keep the test short. The fixture's `io_` keeps the
  // usual window, hence a second fake with the same token.
  Transport quick = transport();
  quick.stall = std::chrono::seconds(2);
  testing::FakeIo io(state_, events_, quick);
  io.bearer = io_.bearer;

  azurite_.pause();
  // The sync runs on a thread of its own, so this one stays free to time it and to wake the
  // emulator.
  auto run = std::async(std::launch::async, [&] { return sync_folder(io, azurite_.base("meetings"), "m", folder, true); });
  // Without a stall window each attempt would wait out a limit of minutes.
  const auto ended = run.wait_for(std::chrono::seconds(90));
  // Must come before the assertion: if that failed while the emulator was still paused, leaving
  // the test would wait in the future's destructor for a run that gets no answer.
  azurite_.resume();
  ASSERT_EQ(ended, std::future_status::ready);
  EXPECT_EQ(run.get(), (FolderResult{"partial", 0, 1, std::nullopt,
                                     {{"meeting.json", "storage did not answer"}, {"audio_you.mp3", "storage did not answer"}}}));

  // The same fake, with the short window still set, now sends both files, so the stall did not
  // switch storage off.
  EXPECT_EQ(sync_folder(io, azurite_.base("meetings"), "m", folder, true), (FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/audio_you.mp3").headers["content-md5"],
            digest::md5_and_len(folder / "audio_you.mp3")->md5);
}

// A loopback TCP relay to the emulator that counts the bytes sent to it and cuts its first connection
// (both ways, as a lost link does) once that connection has carried `cut_after` bytes towards it.
class Relay {
 public:
  // The address leaves the port at 0, so the system picks a free one and `getsockname` reads it
  // back. The thread starts last: by then the socket listens and `port_` is set, and a client may
  // connect as soon as the constructor returns.
  Relay(std::uint16_t target, std::uint64_t cut_after) : target_(target), cut_after_(cut_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { accept_all(); });
  }
  // Shutting the listener down makes the waiting `accept4` fail, which ends the accepting thread.
  // That thread is joined first, because it may still be adding to `pipes_`. A pipe ends when
  // either side closes, so a client still connected would hold the last joins; the test therefore
  // declares the relay before the fake I/O, which is destroyed first.
  ~Relay() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepting_.join();
    for (auto& pipe : pipes_) pipe.join();
  }
  std::uint16_t port() const { return port_; }
  // The sum over all connections, the cut one included. It is atomic because the pipe threads add
  // to it while the test reads it.
  std::uint64_t sent() const { return sent_; }

 private:
  void accept_all() {
    // Each connection gets its own thread and its own socket to the emulator. Only the first has a
    // limit; for the later ones UINT64_MAX means no cut, so a retry gets through.
    for (bool first = true;; first = false) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(target_);
      ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
      pipes_.emplace_back([this, client, server, cut = first ? cut_after_ : UINT64_MAX] { carry(client, server, cut); });
    }
  }
  // Carries both directions on one thread until the limit is reached, a side closes or a write
  // falls short, then closes both sockets. Only bytes towards the emulator count against `cut`.
  // The limit is checked between passes, so up to one buffer (64 KiB) may go beyond it.
  void carry(int client, int server, std::uint64_t cut) {
    std::uint64_t carried = 0;
    std::vector<char> buffer(64 << 10);
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // A timeout makes `poll` return 0, and the loop simply goes round again: an idle connection
    // stays open.
    while (carried < cut && ::poll(fds, 2, 1000) >= 0) {
      // Any event counts, not only readable data: after a hang-up or an error the read returns 0
      // or less, and that ends the loop.
      if (fds[0].revents != 0) {
        const auto n = ::read(client, buffer.data(), buffer.size());
        if (n <= 0 || ::write(server, buffer.data(), static_cast<std::size_t>(n)) != n) break;
        carried += static_cast<std::uint64_t>(n);
        sent_ += static_cast<std::uint64_t>(n);
      }
      if (fds[1].revents != 0) {
        const auto n = ::read(server, buffer.data(), buffer.size());
        if (n <= 0 || ::write(client, buffer.data(), static_cast<std::size_t>(n)) != n) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t target_;
  std::uint64_t cut_after_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> sent_ = 0;
  std::thread accepting_;
  std::vector<std::thread> pipes_;  // only the accepting thread adds, before the destructor joins it
};

TEST_F(AgainstAzurite, ALargeFileCutOffSendsOnlyTheBlocksStorageDoesNotHold) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {});
  // Three full blocks and a short last one of 12,345 bytes, 50,343,993 bytes in all, so the upload
  // also has to handle a block below the full size.
  constexpr std::uint64_t kSize = 3 * kBlockSize + 12'345;
  std::string recording(kSize, '\0');
  for (std::uint64_t i = 0; i < kSize; ++i) recording[i] = static_cast<char>((i * 2654435761u) >> 11);
  write(folder / "audio_you.mp3", recording);

  // The link goes halfway through the recording, on the connection that carries it.
  Relay relay(azurite_.port(), kSize / 2);
  Transport relayed = transport();
  // The relay passes the TLS bytes on unread, so the client still checks the emulator's own
  // certificate under the account's host name.
  relayed.connect_to = {azurite_.host() + ":443:127.0.0.1:" + std::to_string(relay.port())};
  testing::FakeIo io(state_, events_, relayed);
  io.bearer = io_.bearer;
  // One call is enough: the upload is taken up again within the same run, on a new connection.
  EXPECT_EQ(sync_folder(io, azurite_.base("meetings"), "m", folder, true), (FolderResult{"synced", 2, 0, std::nullopt}));

  auto head = azurite_.head("/meetings/anna@example.com/m/audio_you.mp3");
  EXPECT_EQ(head.headers["content-md5"], digest::md5_base64(recording));
  EXPECT_EQ(head.headers["content-type"], "audio/mpeg");
  EXPECT_EQ(head.headers["content-length"], std::to_string(kSize));
  // Sent once, and what was under way when the link went: not the whole file again.
  EXPECT_LT(relay.sent(), kSize + kSize / 4) << "sent " << relay.sent() << " bytes for " << kSize;
}

TEST_F(AgainstAzurite, EveryRecordingTheUploadViewTakesGoesUpWithATypeNamingIt) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  // The last entry has no extension and must still go up, under the general binary type.
  const std::pair<const char*, const char*> recordings[] = {
      {"audio_source.flac", "audio/flac"}, {"audio_source.aac", "audio/aac"},      {"audio_source.opus", "audio/opus"},
      {"audio_source.mp4", "audio/mp4"},   {"audio_source.aiff", "audio/aiff"},    {"audio_source.wma", "audio/x-ms-wma"},
      {"audio_source.amr", "audio/amr"},   {"audio_source.caf", "audio/x-caf"},    {"audio_source.3gp", "audio/3gpp"},
      {"audio_source.mov", "video/quicktime"}, {"audio_source", "application/octet-stream"},
  };
  std::vector<std::string> names;
  for (const auto& [file, type] : recordings) names.emplace_back(file);
  const auto folder = meeting("upload", names);

  const auto result = sync_folder(io_, azurite_.base("meetings"), "upload", folder, true);
  // Eleven recordings and meeting.json make 12.
  EXPECT_EQ(result, (FolderResult{"synced", static_cast<std::uint32_t>(names.size() + 1), 0, std::nullopt}));
  for (const auto& [file, type] : recordings) {
    auto head = azurite_.head(std::string("/meetings/anna@example.com/upload/") + file);
    EXPECT_EQ(head.status, 200) << file;
    EXPECT_EQ(head.headers["content-type"], type) << file;
    EXPECT_EQ(head.headers["content-md5"], digest::md5_and_len(folder / file)->md5) << file;
  }
}

// Takes the right to read a file from this thread: mode 0000 and, as root, the thread's power to
// read past file modes dropped (capabilities are the calling thread's own) until the end of the scope.
class Unreadable {
 public:
  // The mode alone stops an ordinary user, but root reads past it, so the two capabilities that
  // allow this go as well. Only the effective set changes; the permitted set stays, which is what
  // lets the destructor take them back. Because this holds for one thread, the code under test
  // must open the file on the thread that made this object.
  explicit Unreadable(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::permissions(path_, std::filesystem::perms::none);
    if (::syscall(SYS_capget, &header_, data_) != 0) return;
    saved_ = data_[0].effective;
    data_[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, data_);
  }
  // Gives back the effective set first, then the owner's right to read and write, so a following
  // sync can open the file.
  ~Unreadable() {
    data_[0].effective = saved_;
    ::syscall(SYS_capset, &header_, data_);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

 private:
  std::filesystem::path path_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the call fills two elements of 32 bits each. Both capabilities used here have
  // numbers below 32 and so lie in the first.
  __user_cap_data_struct data_[2]{};
  std::uint32_t saved_ = 0;
};

TEST_F(AgainstAzurite, AnUnreadableFileFailsByNameAndLeavesTheMeetingPartial) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {"notes.txt", "photo_01.jpg", "photo_02.jpg"});
  {
    // Lives only in this inner block: the checks below and the second run need the file readable
    // again.
    Unreadable photo(folder / "photo_02.jpg");
    // One bad file does not stop the others: meeting.json, the notes and the first photo make 3,
    // and the second photo is the 1 that failed, with the system's reason beside its name.
    EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false),
              (FolderResult{"partial", 3, 1, "FileUnreadable", {{"photo_02.jpg", "cannot be read (Permission denied)"}}}));
  }
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/photo_01.jpg").status, 200);
  // The marker in storage stands for a complete meeting, so it stays away while a file is missing.
  // The local marker is kept all the same and reports the stored one as out of date.
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/storage-sync.json").status, 404);
  EXPECT_TRUE(files::read_marker(folder).blob_stale());

  // Readable again: the photo and the marker go up.
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 1, 0, std::nullopt}));
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/photo_02.jpg").status, 200);
}

TEST_F(AgainstAzurite, FilesGoAgainWhereverTheMarkersDestinationDiffers) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  ASSERT_EQ(azurite_.create_container("other"), 201);
  meeting("m", {"notes.txt"});
  ASSERT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", events_ / "m", false), (FolderResult{"synced", 2, 0, std::nullopt}));

  // The steps build on one another: each starts from the marker the step before left and changes
  // just one part of the destination. The file contents stay the same, so only the new destination
  // can cause the second upload.
  const struct {
    const char* change;
    const char* folder;  // renamed in the file manager
    const char* container;
    const char* email;
  } steps[] = {
      {"folder renamed", "m2", "meetings", "anna@example.com"},
      {"container changed", "m2", "other", "anna@example.com"},
      {"another user signed in", "m2", "other", "bob@example.com"},
  };
  std::filesystem::rename(events_ / "m", events_ / "m2");
  for (const auto& step : steps) {
    io_.email = step.email;
    // The token has to belong to the user whose address begins the blob paths, so it changes with
    // the address.
    io_.bearer = azurite_.token(step.email);
    EXPECT_EQ(sync_folder(io_, azurite_.base(step.container), step.folder, events_ / step.folder, false),
              (FolderResult{"synced", 2, 0, std::nullopt}))
        << step.change;
    const std::string prefix = std::string("/") + step.container + "/" + step.email + "/" + step.folder + "/";
    for (const char* file : {"meeting.json", "notes.txt", "storage-sync.json"}) {
      EXPECT_EQ(azurite_.head(prefix + file).status, 200) << step.change << ": " << file;
    }
    EXPECT_EQ(files::read_marker(events_ / step.folder).destination,
              (plan::Destination{"zemlytest", step.container, std::string(step.email) + "/" + step.folder}));
  }
}

TEST_F(AgainstAzurite, AMarkerWithoutADestinationIsCheckedAgainstStorage) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  const auto folder = meeting("m", {});
  ASSERT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 1, 0, std::nullopt}));

  // A marker as the version before wrote it: it lists notes.txt, which never reached storage.
  write(folder / "notes.txt", "notes");
  plan::Marker old;
  for (const char* file : {"meeting.json", "notes.txt"}) old.files[file] = {digest::md5_and_len(folder / file)->md5, "2026-03-04T09:15:02Z"};
  // With `sent` equal to the digest the marker claims that all is stored. Only the absent
  // destination gives the run cause to ask storage.
  old.sent = old.digest();
  ASSERT_TRUE(files::write_marker(folder, old));

  // meeting.json is in storage already with the same MD5 and is not sent again; notes.txt is not
  // there and makes the 1.
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "m", folder, false), (FolderResult{"synced", 1, 0, std::nullopt}));
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/m/notes.txt").headers["content-md5"], digest::md5_base64("notes"));
  const auto marker = files::read_marker(folder);
  EXPECT_EQ(marker.files.size(), 2u);
  EXPECT_FALSE(marker.blob_stale());
}

TEST_F(AgainstAzurite, AMeetingWhoseSyncDidNotFinishIsSweptWhateverItsDate) {
  ASSERT_EQ(azurite_.create_container("meetings"), 201);
  // An uploaded recording: the meeting's start is the file's own date, long before the start point.
  meeting("upload", {"transcript.txt"}, "2026-01-02T09:00:00Z");
  const std::int64_t since = 1772600000;  // 2026-03-04T04:53:20Z

  // Refuses one token request. Without a token neither file can go, so both are reported as
  // offline, and the later sweep gets its token.
  io_.denials = {{AccessDenied::Kind::Offline, "no network"}};
  EXPECT_EQ(sync_folder(io_, azurite_.base("meetings"), "upload", events_ / "upload", false),
            (FolderResult{"partial", 0, 2, std::nullopt, {{"meeting.json", "offline"}, {"transcript.txt", "offline"}}}));

  // The meeting began two months before `since`, so its date alone would leave it out. The
  // unfinished run above is what brings it into the sweep, and that call must therefore come
  // first.
  EXPECT_EQ(sweep(io_, azurite_.base("meetings"), since, std::nullopt, false), (FolderResult{"synced", 2, 0, std::nullopt}));
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/upload/transcript.txt").status, 200);
  EXPECT_EQ(azurite_.head("/meetings/anna@example.com/upload/storage-sync.json").status, 200);
}

}  // namespace
}  // namespace meeting_storage::run
