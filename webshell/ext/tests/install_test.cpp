#include "webshell/ext/install.h"
#include "testing/support/temp_dir.h"

#include "testing/fakes/update_feed/release.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include "webshell/ext/file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace webshell::ext::install {
namespace {

using fakes::update_feed::make_tar_gz;

// The file's bytes, or nothing when it cannot be read.
std::string read(const std::filesystem::path& path) {
  auto bytes = webshell::ext::file_io::read_all(path);
  return bytes ? *bytes : std::string();
}

// A file system whose steps fail with a chosen error, as a read-only or cross-device place would;
// the replace step can fail at every call or at its n-th call only (counting from 0).
class FailingFileSystem final : public FileSystem {
 public:
  std::error_code make_folder_error;
  std::error_code replace_error;
  int replace_fails_at = -1;
  std::error_code make_folder(const std::filesystem::path& folder) override {
    return make_folder_error ? make_folder_error : system_file_system().make_folder(folder);
  }
  std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const int call = replaces_++;
    if (replace_error && (replace_fails_at < 0 || call == replace_fails_at)) return replace_error;
    return system_file_system().replace(from, to);
  }

 private:
  int replaces_ = 0;
};

// A tar.gz with one entry of any type.
std::string archive_with(const char* name, unsigned type, const char* link = nullptr, int perm = 0755) {
  std::string out(1 << 16, '\0');
  size_t used = 0;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_open_memory(writer.get(), out.data(), out.size(), &used);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(entry.get(), name);
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), perm);
  if (link) archive_entry_set_symlink(entry.get(), link);
  archive_entry_set_size(entry.get(), 0);
  archive_write_header(writer.get(), entry.get());
  archive_write_close(writer.get());
  out.resize(used);
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_ / "bin";
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "app") << "old";
    std::ofstream(folder_ / "helper") << "old helper";
    std::ofstream(folder_ / "someone-elses-program") << "keep";
  }
  // The archive as a file, as the updater hands it over.
  std::filesystem::path file_of(const std::string& archive) {
    const auto file = root_ / "release.tar.gz";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << archive;
    return file;
  }
  void expect_untouched() {
    EXPECT_EQ(read(folder_ / "app"), "old");
    EXPECT_EQ(read(folder_ / "helper"), "old helper");
    EXPECT_FALSE(std::filesystem::exists(folder_ / ".update")) << "staging left behind";
  }
  zemly::testing::TempDir temp_{"zemly-install"};
  const std::filesystem::path root_ = temp_.path();
  std::filesystem::path folder_;
};

TEST_F(InstallTest, TheNewProgramWaitsBesideTheInstalledOneUntilItConfirmsTheUpdate) {
  const auto archive = make_tar_gz({{"app", "new"}, {"helper", "h"}, {"README", "r"}});
  EXPECT_FALSE(install(file_of(archive), folder_, {"app", "helper"}, "2.0.0", system_file_system()));
  // A start by hand meanwhile runs the version that worked; the restart runs the new one.
  EXPECT_EQ(read(folder_ / "app"), "old");
  EXPECT_EQ(read(next_program(folder_, "app")), "new");
  EXPECT_EQ(read(folder_ / "helper"), "h");
  EXPECT_TRUE((std::filesystem::status(next_program(folder_, "app")).permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none);
  EXPECT_EQ(read(folder_ / "someone-elses-program"), "keep");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "README")) << "only the programs are installed";
  EXPECT_FALSE(std::filesystem::exists(folder_ / ".update"));
  EXPECT_EQ(pending_version(folder_), "2.0.0");

  // Only the new program itself confirms it.
  EXPECT_FALSE(confirm(folder_, folder_ / "app"));
  EXPECT_EQ(pending_version(folder_), "2.0.0");
  EXPECT_FALSE(confirm(folder_, next_program(folder_, "app")));
  EXPECT_EQ(read(folder_ / "app"), "new");
  EXPECT_EQ(read(folder_ / "helper"), "h");
  EXPECT_EQ(pending_version(folder_), std::nullopt);
  for (const auto& left : {next_program(folder_, "app"), folder_ / ".helper.previous", folder_ / ".app.previous"}) {
    EXPECT_FALSE(std::filesystem::exists(left)) << left;
  }
  // Nothing is pending any more: a roll back has nothing to undo.
  EXPECT_FALSE(roll_back(folder_, system_file_system()));
  EXPECT_EQ(read(folder_ / "helper"), "h");
  EXPECT_EQ(failed_version(folder_), std::nullopt);
}

TEST_F(InstallTest, ARollBackPutsThePreviousProgramsBackAndRemembersTheVersion) {
  EXPECT_FALSE(install(file_of(make_tar_gz({{"app", "new"}, {"helper", "h"}})), folder_, {"app", "helper"}, "2.0.0",
                       system_file_system()));
  EXPECT_FALSE(roll_back(folder_, system_file_system()));
  expect_untouched();
  EXPECT_FALSE(std::filesystem::exists(next_program(folder_, "app")));
  EXPECT_EQ(read(folder_ / "someone-elses-program"), "keep");
  EXPECT_EQ(pending_version(folder_), std::nullopt);
  EXPECT_EQ(failed_version(folder_), "2.0.0");

  // A later update that comes up forgets the failure.
  EXPECT_FALSE(install(file_of(make_tar_gz({{"app", "newer"}, {"helper", "h"}})), folder_, {"app", "helper"}, "2.1.0",
                       system_file_system()));
  EXPECT_EQ(failed_version(folder_), "2.0.0");
  EXPECT_FALSE(confirm(folder_, next_program(folder_, "app")));
  EXPECT_EQ(failed_version(folder_), std::nullopt);
}

// A start that finds an update pending leaves it to the process that waits for it (holding the
// folder's lock), and rolls it back once that process is gone; the update's own new program goes on.
TEST_F(InstallTest, AStartRollsBackAPendingUpdateOnceNobodyWaitsForIt) {
  EXPECT_EQ(*settle(folder_, folder_ / "app", system_file_system()), std::nullopt) << "nothing pending";
  EXPECT_FALSE(install(file_of(make_tar_gz({{"app", "new"}, {"helper", "h"}})), folder_, {"app", "helper"}, "2.0.0",
                       system_file_system()));
  auto waiting = UpdateLock::try_take(folder_);
  ASSERT_TRUE(waiting);
  const auto as_new = settle(folder_, next_program(folder_, "app"), system_file_system());
  ASSERT_TRUE(as_new.ok()) << as_new.error();
  EXPECT_EQ(*as_new, std::nullopt);
  EXPECT_EQ(pending_version(folder_), "2.0.0");

  auto by_hand = std::async(std::launch::async, [&] { return settle(folder_, folder_ / "app", system_file_system()); });
  EXPECT_EQ(by_hand.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(pending_version(folder_), "2.0.0");
  waiting.reset();
  const auto settled = by_hand.get();
  ASSERT_TRUE(settled.ok()) << settled.error();
  EXPECT_EQ(*settled, "2.0.0");
  expect_untouched();
  EXPECT_EQ(failed_version(folder_), "2.0.0");
}

// A kill of the process that waits for the new program ends that program (it dies with its parent)
// but not what it started: the start that rolls the update back ends the rest of its process group.
TEST_F(InstallTest, TheRollBackEndsWhatTheNewProgramStarted) {
  ASSERT_FALSE(install(file_of(make_tar_gz({{"app", "new"}, {"helper", "h"}})), folder_, {"app", "helper"}, "2.0.0",
                       system_file_system()));
  // Orphans come to this process, which can then see how they end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The new program: a group of its own, as it is started; it notes itself and starts a child.
    ::setpgid(0, 0);
    if (!settle(folder_, next_program(folder_, "app"), system_file_system()).ok()) ::_exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/sleep", "sleep", "600", nullptr);
      ::_exit(127);
    }
    (void)!::write(told[1], &child, sizeof child);
    ::pause();
    ::_exit(0);
  }
  ::close(told[1]);
  pid_t child = 0;
  ASSERT_EQ(::read(told[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(told[0]);
  ::kill(program, SIGKILL);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);

  const auto settled = settle(folder_, folder_ / "app", system_file_system());
  ASSERT_TRUE(settled.ok()) << settled.error();
  EXPECT_EQ(*settled, "2.0.0");
  int status = 0;
  pid_t ended = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       ended == 0 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    ended = ::waitpid(child, &status, WNOHANG);
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(ended, child) << "what the new program started outlived the roll-back";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// An install killed while it extracted leaves its staging folder: the next start removes it, unless
// an install holds the folder.
TEST_F(InstallTest, AStartRemovesTheStagingOfAnInstallThatWasKilled) {
  std::filesystem::create_directories(folder_ / ".update");
  std::ofstream(folder_ / ".update" / "app") << "half a program";
  {
    const auto installing = UpdateLock::try_take(folder_);
    ASSERT_TRUE(installing);
    ASSERT_TRUE(settle(folder_, folder_ / "app", system_file_system()).ok());
    EXPECT_TRUE(std::filesystem::exists(folder_ / ".update")) << "the staging of a running install was removed";
  }
  ASSERT_TRUE(settle(folder_, folder_ / "app", system_file_system()).ok());
  expect_untouched();
}

TEST_F(InstallTest, RefusesUnsafeOrIncompleteArchivesAndLeavesTheFolder) {
  struct Case {
    const char* name;
    std::string archive;
    const char* error;
  } cases[] = {
      {"missing program", make_tar_gz({{"other", "x"}}), "app is missing"},
      {"dot-dot entry", make_tar_gz({{"../evil", "x"}, {"app", "n"}}), "leaving its folder"},
      {"absolute entry", make_tar_gz({{"/tmp/evil", "x"}, {"app", "n"}}), "absolute path"},
      {"symlink entry", archive_with("app", AE_IFLNK, "/etc/passwd"), "not a plain file"},
      {"program without its execute bit", archive_with("app", AE_IFREG, nullptr, 0644), "app is not executable"},
      {"not an archive", "garbage bytes", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = install(file_of(c.archive), folder_, {"app"}, "2.0.0", system_file_system());
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->text.find(c.error), std::string::npos) << failure->text;
    expect_untouched();
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
}

TEST_F(InstallTest, ReportsTheSystemErrorOfAFailedStepAndPutsBackWhatItReplaced) {
  FailingFileSystem read_only;
  read_only.make_folder_error = std::make_error_code(std::errc::read_only_file_system);
  FailingFileSystem cross_device;
  cross_device.replace_error = std::make_error_code(std::errc::cross_device_link);
  FailingFileSystem third_fails;  // two programs are already in place when the third fails
  third_fails.replace_error = std::make_error_code(std::errc::no_space_on_device);
  third_fails.replace_fails_at = 2;
  std::ofstream(folder_ / "other") << "old other";
  const auto with_other = make_tar_gz({{"app", "new"}, {"helper", "h"}, {"other", "o"}});
  for (auto* fs : {&read_only, &cross_device, &third_fails}) {
    const auto failure = install(file_of(with_other), folder_, {"app", "helper", "other"}, "2.0.0", *fs);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, fs->make_folder_error ? fs->make_folder_error : fs->replace_error);
    expect_untouched();
    EXPECT_EQ(read(folder_ / "other"), "old other");
    EXPECT_FALSE(std::filesystem::exists(next_program(folder_, "app")));
    EXPECT_EQ(pending_version(folder_), std::nullopt);
    EXPECT_EQ(failed_version(folder_), std::nullopt) << "an install that failed is no failed start";
  }
}

TEST_F(InstallTest, OneUpdateAtATimePerFolder) {
  auto first = UpdateLock::try_take(folder_);
  ASSERT_TRUE(first);
  EXPECT_FALSE(UpdateLock::try_take(folder_));
  first.reset();
  EXPECT_TRUE(UpdateLock::try_take(folder_));
}

}  // namespace
}  // namespace webshell::ext::install
