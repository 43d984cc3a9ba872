/*
 * Checks the small helpers directly, then runs check_update and apply_update against a fake feed
 * server and a temporary install folder. A fixture test builds a FakeHost from settings(), routes
 * a signed manifest and archive with offer(), makes the call, and then compares the answer with
 * what the host recorded, what the server saw and what lies on disk. The signing keys are shared
 * by the suite, while the server, folder and archive are new for each test. Tests that need a
 * moment in the middle of a download run apply_update on a second thread and hold the server's
 * reply half-way.
 */
#include "capture/shell/update.h"
#include "testing/support/temp_dir.h"

#include "testing/fakes/update_feed/feed_server.h"
#include "testing/fakes/update_feed/release.h"

#include "webshell/ext/file_io.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace shell {
namespace {

namespace ext = webshell::ext;
using fakes::update_feed::FeedServer;
using fakes::update_feed::make_tar_gz;
using fakes::update_feed::ReleaseKeys;
using fakes::update_feed::Reply;

// Written out instead of taken from kFeedPath, so that a change to that constant fails here.
constexpr std::string_view kPlaceholders =
    "/gw/app/update?target={{target}}&arch={{arch}}&current_version={{current_version}}";

// "///" is not blank, so its slashes are stripped and the bare path remains; updater() later
// refuses that as an address. Outer spaces survive, because white space matters only when the base
// holds nothing else.
TEST(FeedAddress, FollowsTheBaseAddressRules) {
  struct Case {
    const char* base;
    std::optional<std::string> address;
  } cases[] = {
      {"https://feed.test", "https://feed.test" + std::string(kPlaceholders)},
      {"https://feed.test///", "https://feed.test" + std::string(kPlaceholders)},
      {"https://feed.test/api/", "https://feed.test/api" + std::string(kPlaceholders)},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"///", std::string(kPlaceholders)},
      {" https://feed.test ", " https://feed.test " + std::string(kPlaceholders)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(feed_address(c.base), c.address);
  }
}

TEST(ProgressCounter, ReportsEvery262144BytesAndOnceAtTheEnd) {
  for (const auto total : {std::optional<std::uint64_t>(1'000'000), std::optional<std::uint64_t>()}) {
    ProgressCounter counter;
    std::vector<UpdateProgress> events;
    // Four chunks of 65,536 make one step of 262,144, so events fall due after chunks 4, 8 and 12.
    // The sixteenth chunk is the remaining 16,960 bytes. By then 213,568 bytes have come since the
    // last event, less than a step, so the end is reported by final_event alone.
    for (std::uint64_t sent = 0; sent < 1'000'000; sent += 65'536) {
      if (auto due = counter.add(std::min<std::uint64_t>(65'536, 1'000'000 - sent), total)) events.push_back(*due);
    }
    events.push_back(counter.final_event());
    // The last event has a total even when the server gave none, because final_event uses the
    // received count for both numbers.
    const std::vector<UpdateProgress> expected{
        {262'144, total}, {524'288, total}, {786'432, total}, {1'000'000, 1'000'000}};
    EXPECT_EQ(events, expected);
    // An unknown total is written as null; the key is not left out.
    EXPECT_EQ(nlohmann::json(events[0]).dump(),
              total ? R"({"downloaded":262144,"total":1000000})" : R"({"downloaded":262144,"total":null})");
  }
}

// NotWritable drops the failure's text, while Other keeps it. Error 0 gives an empty code, which
// matches none of the four conditions and therefore ends as Other.
TEST(MapInstallError, NamesWhatCannotBeWrittenInPlace) {
  struct Case {
    int error;
    ApplyError expected;
  } cases[] = {
      {EPERM, {ApplyError::Kind::NotWritable, {}}},
      {EACCES, {ApplyError::Kind::NotWritable, {}}},
      {EROFS, {ApplyError::Kind::NotWritable, {}}},
      {EXDEV, {ApplyError::Kind::NotWritable, {}}},
      {ENOSPC, {ApplyError::Kind::Other, "install: disk full"}},
      {0, {ApplyError::Kind::Other, "install: disk full"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // These codes are in the system category, whereas map_install_error compares with std::errc.
    // They match because the system category maps such errno values to the generic conditions.
    // FailingReplace below covers codes made from std::errc itself.
    const ext::install::Failure failure{
        c.error ? std::error_code(c.error, std::system_category()) : std::error_code(), "install: disk full"};
    EXPECT_EQ(map_install_error(failure), c.expected);
  }
  EXPECT_EQ((ApplyError{ApplyError::Kind::NotWritable, {}}.text()), "not_writable");
  EXPECT_EQ((ApplyError{ApplyError::Kind::Busy, {}}.text()), "busy");
}

// A file system whose replace step fails with a chosen error.
class FailingReplace final : public ext::install::FileSystem {
 public:
  explicit FailingReplace(std::errc error) : error_(std::make_error_code(error)) {}
  std::error_code make_folder(const std::filesystem::path& folder) override {
    // Folders are really created, so replace is the one operation here that fails by design.
    return ext::install::system_file_system().make_folder(folder);
  }
  std::error_code replace(const std::filesystem::path&, const std::filesystem::path&) override { return error_; }

 private:
  std::error_code error_;
};

// Stands in for the running application: it answers fixed facts, records what apply_update asks of
// it and lets a test change its busy state. Its restart ends nothing; it keeps the program path
// and the callback, so the test decides whether the new program "came up". The kept callback also
// owns the update lock, which therefore stays taken while the host holds it.
class FakeHost final : public UpdateHost {
 public:
  FakeHost(ext::updater::Settings settings, std::filesystem::path folder)
      : settings_(std::move(settings)), folder_(std::move(folder)) {}

  const ext::updater::Settings& configured() const override { return settings_; }
  // 1.0.0 is the running version: it fills {{current_version}} and makes an offered 2.0.0 count as
  // newer.
  ext::updater::Platform platform() const override { return {"linux", "x86_64", "1.0.0"}; }
  std::filesystem::path install_folder() const override { return folder_; }
  std::string program() const override { return "zemly-capture"; }
  std::vector<std::string> required_programs() const override { return {"zemly-capture", "zemly-index"}; }
  bool any_busy() const override { return busy; }
  void show_main() override { ++shown; }
  void emit_progress(const UpdateProgress& progress) override {
    // Guards the append alone. Tests read events without the lock, after apply_update has returned
    // or its thread has been joined.
    std::lock_guard lock(mutex_);
    events.push_back(progress);
  }
  void emit_starting(const std::string& version) override { starting = version; }
  std::optional<ApplyError> during_install(const InstallStep& step) override {
    ++installs;
    // Set before the step runs, so the busy checks around the download have already passed and the
    // one inside the step, after the install, is the first to see it.
    if (busy_while_installing) busy = true;
    if (auto failure = step()) return map_install_error(*failure);
    return std::nullopt;
  }
  void restart(const std::filesystem::path& program, std::function<std::optional<std::string>()> if_it_fails) override {
    restarted = program;
    restart_failed = std::move(if_it_fails);
  }
  // Without a replacement set in fs, installs work on the real files of the temporary folder.
  ext::install::FileSystem& file_system() override { return fs ? *fs : ext::install::system_file_system(); }

  // Atomic because a test sets it while apply_update reads it on another thread.
  std::atomic<bool> busy{false};
  bool busy_while_installing = false;  // something begins while the install runs
  std::atomic<int> shown{0};
  int installs = 0;
  std::vector<UpdateProgress> events;
  std::optional<std::filesystem::path> restarted;
  std::function<std::optional<std::string>()> restart_failed;
  std::optional<std::string> starting;
  ext::install::FileSystem* fs = nullptr;

 private:
  ext::updater::Settings settings_;
  std::filesystem::path folder_;
  std::mutex mutex_;
};

// The file's bytes, or nothing when it cannot be read.
std::string read(const std::filesystem::path& path) {
  // A missing file reads the same as an empty one, so tests for absence use exists() instead.
  auto bytes = webshell::ext::file_io::read_all(path);
  return bytes ? *bytes : std::string();
}

// A script that prints its version, so that running a file shows which release it belongs to.
std::string program_printing(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// Gives each test an install folder with release 1.0.0, a foreign file beside it and an archive of
// release 2.0.0. Declaration order matters for the members: root_ is initialised from temp_, so
// temp_ has to come first.
class UpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = std::make_unique<ReleaseKeys>(); }
  static void TearDownTestSuite() { keys_.reset(); }

  void SetUp() override {
    folder_ = root_ / "bin";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "zemly-capture") << program_printing("1.0.0");
    // A file written through a stream has no execute permission, which a program needs.
    std::filesystem::permissions(folder_ / "zemly-capture", std::filesystem::perms::owner_all);
    // Not part of any release; installing, undoing and rolling back must all leave it as it is.
    std::ofstream(folder_ / "someone-elses-program") << "keep";
    // The archive holds one file more than the host's required_programs: the helper is not among
    // them.
    archive_ = make_tar_gz({{"zemly-capture", program_printing("2.0.0")},
                            {"zemly-capture-helper", "helper"},
                            {"zemly-index", "index"}});
  }

  // Settings whose own feed is the fake's "/feed.json".
  ext::updater::Settings settings() const {
    ext::updater::Settings settings;
    settings.endpoints = {feed_.base() + "/feed.json?t={{target}}&a={{arch}}&v={{current_version}}"};
    settings.pubkey = keys_->public_key_base64();
    return settings;
  }

  // Offers version 2.0.0 at "/release.tar.gz" with the archive's signature, signed as that version
  // unless told otherwise.
  void offer(const std::string& signed_bytes, Reply archive_reply = {},
             std::string_view trusted_comment = "timestamp:1700000000\tfile:release.tar.gz\tversion:2.0.0") {
    // The signature covers signed_bytes, but the route below serves archive_. A caller that passes
    // other bytes gets a download that does not match its signature.
    const nlohmann::json manifest = {{"version", "2.0.0"},
                                     {"notes", "Faster search"},
                                     {"url", feed_.base() + "/release.tar.gz"},
                                     {"signature", keys_->sign(signed_bytes, trusted_comment)}};
    Reply feed;
    feed.body = manifest.dump();
    // The same manifest answers on both paths, so a test can use the configured feed with a blank
    // base or pass feed_.base() as the base address.
    for (const auto* path : {"/feed.json", "/gw/app/update"}) feed_.route(path, feed);
    // Body and type are overwritten here; a caller's Reply matters for its other settings, such as
    // stall_after.
    archive_reply.body = archive_;
    archive_reply.content_type = "application/gzip";
    feed_.route("/release.tar.gz", archive_reply);
  }

  // Offers the release with a download that holds half-way until the feed is released.
  void offer_held_download() {
    archive_ += std::string(600'000, '\0');  // gzip ignores trailing zeros after the end; the signature covers them
    Reply stalled;
    // Past the first progress step of 262,144 bytes and well short of the end, which lies beyond
    // 600,000.
    stalled.stall_after = 300'000;
    offer(archive_, stalled);
  }

  void expect_not_installed() {
    EXPECT_EQ(read(folder_ / "zemly-capture"), program_printing("1.0.0"));
    // SetUp never creates zemly-index, so its presence would show that an install got through.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "zemly-index"));
    EXPECT_EQ(read(folder_ / "someone-elses-program"), "keep");
  }

  static inline std::unique_ptr<ReleaseKeys> keys_;
  FeedServer feed_;
  zemly::testing::TempDir temp_{"zemly-update"};
  const std::filesystem::path root_ = temp_.path();
  std::filesystem::path folder_;
  std::string archive_;
};

TEST_F(UpdateTest, CheckAnswersTheOfferedReleaseOrNothing) {
  FakeHost host(settings(), folder_);
  offer(archive_);
  // A blank base selects the configured feed, and the token is then not used.
  const auto offered = check_update(host, "", "");
  ASSERT_TRUE(offered.ok()) << offered.error();
  ASSERT_TRUE(*offered);
  // There is no "failed" key: it is written only when the release has failed before.
  EXPECT_EQ(nlohmann::json(**offered), (nlohmann::json{{"version", "2.0.0"}, {"notes", "Faster search"}}));
  EXPECT_EQ(feed_.seen("/feed.json").at(0).target, "/feed.json?t=linux&a=x86_64&v=1.0.0");

  Reply none;
  none.status = 204;
  feed_.route("/feed.json", none);
  const auto nothing = check_update(host, "", "");
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_FALSE(*nothing);

  Reply same;
  // A manifest that names the running version is no update.
  same.body = R"({"version":"1.0.0","notes":null,"url":"https://x.test/a","signature":"s"})";
  feed_.route("/feed.json", same);
  EXPECT_FALSE(*check_update(host, "", ""));
}

// check_update and apply_update both build their updater through updater(), so a refused feed must
// give the same error from each. "///" and "feed.test" lack a scheme and fail as addresses,
// whereas the http address is well formed and is refused for its scheme.
TEST_F(UpdateTest, RefusesFeedsItCannotOrMayNotAsk) {
  auto without_feed = settings();
  without_feed.endpoints.clear();
  FakeHost unconfigured(without_feed, folder_);
  FakeHost host(settings(), folder_);
  struct Case {
    FakeHost* host;
    const char* base;
    const char* error;
  } cases[] = {
      {&unconfigured, "", "no update feed in this build"},
      {&unconfigured, "  ", "no update feed in this build"},
      {&host, "///", "invalid address"},
      {&host, "feed.test", "invalid address"},
      {&host, "http://example.com", "only https addresses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto checked = check_update(*c.host, c.base, "token");
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
    const auto applied = apply_update(*c.host, c.base, "token");
    ASSERT_TRUE(applied);
    EXPECT_NE(applied->find(c.error), std::string::npos) << *applied;
  }
  // A token with a line break would add a header of its own at the feed.
  const auto injected = check_update(host, feed_.base(), "t\r\nX-Injected: 1");
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error(), "updater: invalid header Authorization");
  // Nothing reached the server, so all these refusals come before a request is sent.
  EXPECT_TRUE(feed_.seen().empty());
}

TEST_F(UpdateTest, InstallsRestartsAndSendsTheTokenToTheFeedOnly) {
  FakeHost host(settings(), folder_);
  offer(archive_);
  // The trailing slash is stripped, so the request path below has no double slash.
  EXPECT_EQ(apply_update(host, feed_.base() + "/", "secret-token"), std::nullopt);

  const auto feed_requests = feed_.seen("/gw/app/update");
  ASSERT_EQ(feed_requests.size(), 1u);
  EXPECT_EQ(feed_requests[0].target, "/gw/app/update?target=linux&arch=x86_64&current_version=1.0.0");
  EXPECT_EQ(feed_requests[0].headers.at("authorization"), "Bearer secret-token");
  const auto downloads = feed_.seen("/release.tar.gz");
  ASSERT_EQ(downloads.size(), 1u);
  // The header is removed between the check and the download.
  EXPECT_EQ(downloads[0].headers.count("authorization"), 0u);

  EXPECT_EQ(host.shown, 1);
  EXPECT_EQ(host.installs, 1);
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(host.events.back(), (UpdateProgress{archive_.size(), archive_.size()}));
  // The index program is replaced in place, while the main program's new version waits at the
  // next_program path until it has come up.
  EXPECT_EQ(read(folder_ / "zemly-index"), "index");
  EXPECT_EQ(read(folder_ / "someone-elses-program"), "keep");
  EXPECT_EQ(host.starting, "2.0.0");
  ASSERT_EQ(host.restarted, ext::install::next_program(folder_, "zemly-capture"));

  // The restart executes the new release; the installed program stays the one that worked until the
  // new one has come up.
  EXPECT_EQ(read(folder_ / "zemly-capture"), program_printing("1.0.0"));
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The restart replaces the process that calls it, so it runs in a child whose standard output is
  // the pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    // Returns only when the program could not be started. The child then leaves through _exit,
    // which skips the destructors and exit handlers it inherited from the test.
    ext::updater::restart(*host.restarted);
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[64] = {};
  // The parent has closed its write end, so a child that prints nothing gives end of file here
  // rather than a wait without end. The leading :: is needed, since plain read is the file helper
  // above.
  const auto n = ::read(out[0], buffer, sizeof buffer - 1);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "2.0.0\n");
}

// The feed is still asked, since the busy check comes after the check for a release. The main
// window is also shown before that check, so shown is 1 although the update is refused.
TEST_F(UpdateTest, BusyBeforeTheDownloadAsksNoArchive) {
  FakeHost host(settings(), folder_);
  host.busy = true;
  offer(archive_);
  EXPECT_EQ(apply_update(host, "", ""), "busy");
  EXPECT_EQ(host.shown, 1);
  EXPECT_TRUE(feed_.seen("/release.tar.gz").empty());
  expect_not_installed();
}

TEST_F(UpdateTest, BusyDuringTheDownloadInstallsNothing) {
  FakeHost host(settings(), folder_);
  offer_held_download();
  std::optional<std::string> answer;
  std::thread apply([&] { answer = apply_update(host, "", ""); });
  // From here the first busy check is known to have passed, so the flag set next can be caught
  // only by the check after the download.
  feed_.wait_until_stalled();
  host.busy = true;
  feed_.release();
  apply.join();
  EXPECT_EQ(answer, "busy");
  EXPECT_EQ(host.installs, 0);
  // More than 600,000 bytes arrived, so at least one step event was due, and the final event
  // follows it.
  EXPECT_GE(host.events.size(), 2u);
  expect_not_installed();
}

// The busy flag turns on inside during_install. The step installs, sees it and undoes its work,
// leaving neither a waiting program nor a pending version.
TEST_F(UpdateTest, SomethingBegunWhileItInstalledUndoesTheInstallInsteadOfTheRestart) {
  FakeHost host(settings(), folder_);
  host.busy_while_installing = true;
  offer(archive_);
  EXPECT_EQ(apply_update(host, "", ""), "busy");
  EXPECT_EQ(host.installs, 1);
  EXPECT_EQ(host.restarted, std::nullopt);
  EXPECT_EQ(host.starting, std::nullopt);
  EXPECT_EQ(read(folder_ / "zemly-capture"), program_printing("1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(ext::install::next_program(folder_, "zemly-capture")));
  EXPECT_EQ(ext::install::pending_version(folder_), std::nullopt);
  // Not a version that failed: it is offered again once nothing runs.
  EXPECT_EQ(ext::install::failed_version(folder_), std::nullopt);
  host.busy = false;
  host.busy_while_installing = false;
  const auto offered = check_update(host, "", "");
  ASSERT_TRUE(offered.ok() && *offered);
  EXPECT_FALSE((*offered)->failed);
  // Succeeding now also shows that the first attempt gave its lock back: it returned before the
  // lock could move into a restart callback.
  EXPECT_EQ(apply_update(host, "", ""), std::nullopt);
  EXPECT_EQ(host.restarted, ext::install::next_program(folder_, "zemly-capture"));
}

TEST_F(UpdateTest, ATamperedArchiveIsRefusedBeforeItIsOpened) {
  FakeHost host(settings(), folder_);
  offer(archive_ + "tampered");  // the signature is of other bytes
  const auto answer = apply_update(host, "", "");
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("signature"), std::string::npos) << *answer;
  EXPECT_EQ(host.installs, 0);
  expect_not_installed();
}

TEST_F(UpdateTest, AnInstallThatCannotWriteInPlaceAnswersNotWritable) {
  // Both rounds use the same folder, so the second also depends on the first having left no lock
  // behind.
  for (const auto error : {std::errc::cross_device_link, std::errc::read_only_file_system}) {
    FakeHost host(settings(), folder_);
    FailingReplace fs(error);
    host.fs = &fs;
    offer(archive_);
    EXPECT_EQ(apply_update(host, "", ""), "not_writable");
    EXPECT_FALSE(host.restarted);
    expect_not_installed();
  }
}

TEST_F(UpdateTest, AFailedRestartPutsThePreviousProgramsBackAndTheVersionIsNotOfferedAsNewAgain) {
  FakeHost host(settings(), folder_);
  offer(archive_);
  ASSERT_EQ(apply_update(host, "", ""), std::nullopt);
  EXPECT_EQ(read(folder_ / "zemly-index"), "index");
  ASSERT_TRUE(host.restart_failed);
  // What the shell runs when the new program does not come up; it starts the previous one again with
  // the version answered.
  EXPECT_EQ(host.restart_failed(), "2.0.0");
  EXPECT_EQ(read(folder_ / "zemly-capture"), program_printing("1.0.0"));
  EXPECT_FALSE(std::filesystem::exists(ext::install::next_program(folder_, "zemly-capture")));
  EXPECT_EQ(read(folder_ / "someone-elses-program"), "keep");

  // Any later start (a new host: nothing carried over in memory) offers that release as one that
  // failed; a newer release is offered as new.
  FakeHost later(settings(), folder_);
  // The first host still holds the update lock through its callback. That does not matter here,
  // because check_update takes no lock.
  auto offered = check_update(later, "", "");
  ASSERT_TRUE(offered.ok() && *offered) << (offered.ok() ? "no update" : offered.error());
  EXPECT_EQ(nlohmann::json(**offered), (nlohmann::json{{"version", "2.0.0"}, {"notes", "Faster search"}, {"failed", true}}));
  Reply newer;
  // Check accepts this manifest although "s" is no real signature; the offer is answered without a
  // download.
  newer.body = R"({"version":"2.0.1","notes":null,"url":"https://x.test/a","signature":"s"})";
  feed_.route("/feed.json", newer);
  offered = check_update(later, "", "");
  ASSERT_TRUE(offered.ok() && *offered);
  EXPECT_FALSE((**offered).failed);
}

TEST_F(UpdateTest, ASecondUpdateWhileOneRunsAnswersBusy) {
  FakeHost host(settings(), folder_);
  offer_held_download();
  std::optional<std::string> first;
  std::thread apply([&] { first = apply_update(host, "", ""); });
  // The first update takes the lock before it downloads, so once its download has stalled the
  // second is certain to find the lock taken.
  feed_.wait_until_stalled();
  EXPECT_EQ(apply_update(host, "", ""), "busy");
  feed_.release();
  apply.join();
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(host.installs, 1);
  EXPECT_EQ(read(ext::install::next_program(folder_, "zemly-capture")), program_printing("2.0.0"));
  // Until the new program is up, the update still runs.
  EXPECT_EQ(apply_update(host, "", ""), "busy");
}

// The archive bytes are signed correctly in both cases; the refusal rests on the version named in
// the signed comment. Without that rule an older signed release could be offered under a newer
// number.
TEST_F(UpdateTest, TheArchiveMustBeSignedAsTheOfferedVersion) {
  struct Case {
    const char* trusted_comment;
    const char* error;
  } cases[] = {
      {"timestamp:1600000000\tfile:release.tar.gz\tversion:0.9.0", "signed as version 0.9.0, not 2.0.0"},
      {"zemly test release", "does not name the release's version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted_comment);
    FakeHost host(settings(), folder_);
    offer(archive_, {}, c.trusted_comment);
    const auto answer = apply_update(host, "", "");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find(c.error), std::string::npos) << *answer;
    EXPECT_EQ(host.installs, 0);
    expect_not_installed();
  }
}

TEST_F(UpdateTest, OversizedFeedAnswersAndArchivesAreRefused) {
  auto small_archives = settings();
  // Well-formed and correctly signed, the archive is refused for its size alone.
  small_archives.max_archive_bytes = 50;  // the test archive is larger
  FakeHost small(small_archives, folder_);
  offer(archive_);
  const auto applied = apply_update(small, "", "");
  ASSERT_TRUE(applied);
  EXPECT_NE(applied->find("larger than 50 bytes"), std::string::npos) << *applied;
  expect_not_installed();

  FakeHost host(settings(), folder_);
  Reply huge;
  // The notes alone are 1,000,000 characters, far over the 65,536 bytes allowed for a feed's
  // answer.
  huge.body = R"({"version":"2.0.0","notes":")" + std::string(1'000'000, 'x') + R"(","url":"https://x.test/a","signature":"s"})";
  feed_.route("/feed.json", huge);
  const auto checked = check_update(host, "", "");
  ASSERT_FALSE(checked.ok());
  EXPECT_NE(checked.error().find("larger than 65536 bytes"), std::string::npos) << checked.error();
}

}  // namespace
}  // namespace shell
