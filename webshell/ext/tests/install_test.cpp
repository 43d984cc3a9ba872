#include "webshell/ext/install.h"
#include "testing/support/temp_dir.h"

#include "testing/fakes/update_feed/release.h"

#include <archive.h>
#include <archive_entry.h>
#include "webshell/ext/file_io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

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

TEST_F(InstallTest, ReplacesTheProgramsOnlyAndKeepsThePreviousOnesToRollBack) {
  const auto archive = make_tar_gz({{"app", "new"}, {"helper", "h"}, {"README", "r"}});
  EXPECT_FALSE(install(file_of(archive), folder_, {"app", "helper"}, system_file_system()));
  EXPECT_EQ(read(folder_ / "app"), "new");
  EXPECT_EQ(read(folder_ / "helper"), "h");
  EXPECT_TRUE((std::filesystem::status(folder_ / "app").permissions() & std::filesystem::perms::owner_exec) !=
              std::filesystem::perms::none);
  EXPECT_EQ(read(folder_ / "someone-elses-program"), "keep");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "README")) << "only the programs are installed";
  EXPECT_FALSE(std::filesystem::exists(folder_ / ".update"));

  EXPECT_FALSE(roll_back(folder_, {"app", "helper"}, system_file_system()));
  EXPECT_EQ(read(folder_ / "app"), "old");
  EXPECT_EQ(read(folder_ / "helper"), "old helper");
  EXPECT_EQ(read(folder_ / "someone-elses-program"), "keep");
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
    const auto failure = install(file_of(c.archive), folder_, {"app"}, system_file_system());
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->text.find(c.error), std::string::npos) << failure->text;
    expect_untouched();
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
}

TEST_F(InstallTest, ReportsTheSystemErrorOfAFailedStepAndPutsBackWhatItReplaced) {
  const auto archive = make_tar_gz({{"app", "new"}, {"helper", "h"}});
  FailingFileSystem read_only;
  read_only.make_folder_error = std::make_error_code(std::errc::read_only_file_system);
  FailingFileSystem cross_device;
  cross_device.replace_error = std::make_error_code(std::errc::cross_device_link);
  FailingFileSystem second_fails;  // the first program is already replaced when the second fails
  second_fails.replace_error = std::make_error_code(std::errc::no_space_on_device);
  second_fails.replace_fails_at = 1;
  for (auto* fs : {&read_only, &cross_device, &second_fails}) {
    const auto failure = install(file_of(archive), folder_, {"app", "helper"}, *fs);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, fs->make_folder_error ? fs->make_folder_error : fs->replace_error);
    expect_untouched();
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
