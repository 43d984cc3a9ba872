#pragma once

#include "common/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Installing a verified release archive: extraction into a staging folder inside the install folder
// (libarchive with its secure flags, plain files and folders only), the required programs checked
// for their execute bit and synced; then the update is put in place, pending until its new program
// says that it is up. Nothing else in the folder is touched: it may hold other programs of the user's.
//
// A pending update leaves in the install folder:
//   ".<first>.next"      the first required program, the one a restart runs, in its new version; the
//                        installed one stays in place until the update is confirmed, so that a start
//                        by hand runs the version that worked, whatever the new one does;
//   ".<name>.previous"   each other required program that was replaced, kept to roll back;
//   ".update-pending"    the version and the programs.
// The new program, once up, confirms the update (it becomes the installed one). A rolled back update's
// version is kept in ".update-failed", so that it is not offered as new again.
namespace webshell::ext::install {

struct Failure {
  std::error_code code;  // the system error behind it, when there is one
  std::string text;
};

// The file-system steps whose failures decide "cannot write here"; a seam so tests can make them
// fail the way a read-only or cross-device location does.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::error_code make_folder(const std::filesystem::path& folder) = 0;
  // Renames `from` over `to` in one step.
  virtual std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// The real file system.
FileSystem& system_file_system();

// Held while an update runs, until its new program is up or it has been rolled back: one at a time
// per install folder, in this process or any other. The system lets go of it when its process ends,
// however it ends.
class UpdateLock {
 public:
  // Nothing when another update holds the folder (or it cannot be opened).
  static std::optional<UpdateLock> try_take(const std::filesystem::path& install_folder);
  // Waits until no other process holds the folder; nothing when it cannot be opened.
  static std::optional<UpdateLock> take(const std::filesystem::path& install_folder);
  UpdateLock(UpdateLock&&) noexcept;
  UpdateLock& operator=(UpdateLock&&) = delete;
  ~UpdateLock();

 private:
  explicit UpdateLock(int fd) : fd_(fd) {}
  int fd_;
};

// Installs the `required` programs of the archive file (plain files at its top level) into
// `install_folder` as the pending update to `version`; the first of them is the one a restart runs
// (from next_program). Call it with the UpdateLock held. On failure the folder's programs are as they
// were, nothing is pending and the staging folder is removed.
std::optional<Failure> install(const std::filesystem::path& archive, const std::filesystem::path& install_folder,
                               const std::vector<std::string>& required, const std::string& version, FileSystem& fs);

// Where the pending update's new version of `program` waits until it is confirmed.
std::filesystem::path next_program(const std::filesystem::path& install_folder, const std::string& program);

// The version of the update pending in the folder, if any.
std::optional<std::string> pending_version(const std::filesystem::path& install_folder);

// Makes the pending update final when `self` (the running program) is its new program: that one
// takes the installed program's place and the previous programs go. Nothing to do otherwise.
std::optional<Failure> confirm(const std::filesystem::path& install_folder, const std::filesystem::path& self);

// Puts back the programs that the pending update replaced and removes its new program; its version
// is then the folder's failed_version. Nothing to do when no update is pending.
std::optional<Failure> roll_back(const std::filesystem::path& install_folder, FileSystem& fs);

// Puts back the programs that the pending update replaced and removes its new program, as roll_back
// does, but the version is not remembered as failed: the update was not run, and is offered again.
std::optional<Failure> undo(const std::filesystem::path& install_folder, FileSystem& fs);

// What a start of `self` does about an update it finds pending, before anything else: unless it is
// the update's new program, it waits until the process that installed it (and holds the folder's
// UpdateLock while it waits for the new program) is gone, and rolls back what that process left
// pending: the update did not come up. Answers the version rolled back, if any.
common::Result<std::optional<std::string>> settle(const std::filesystem::path& install_folder,
                                                  const std::filesystem::path& self, FileSystem& fs);

// The version of the last update rolled back in the folder, if any.
std::optional<std::string> failed_version(const std::filesystem::path& install_folder);

}  // namespace webshell::ext::install
