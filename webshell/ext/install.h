#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Installing a verified release archive: extraction into a staging folder inside the install folder
// (libarchive with its secure flags, plain files and folders only), the required programs checked
// for their execute bit and synced; then each required program replaces its namesake with one
// rename, the one it replaces kept beside it as ".<name>.previous" as a fallback. Nothing else in the
// folder is touched: it may hold other programs of the user's.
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

// Held while an update runs: one at a time per install folder, in this process or any other.
class UpdateLock {
 public:
  // Nothing when another update holds the folder (or it cannot be opened).
  static std::optional<UpdateLock> try_take(const std::filesystem::path& install_folder);
  UpdateLock(UpdateLock&&) noexcept;
  UpdateLock& operator=(UpdateLock&&) = delete;
  ~UpdateLock();

 private:
  explicit UpdateLock(int fd) : fd_(fd) {}
  int fd_;
};

// Installs the `required` programs of the archive file (plain files at its top level) into `install_folder`.
// Call it with the UpdateLock held. On failure the folder's programs are as they were and the staging
// folder is removed.
std::optional<Failure> install(const std::filesystem::path& archive, const std::filesystem::path& install_folder,
                               const std::vector<std::string>& required, FileSystem& fs);

// Puts back the programs that the last install replaced (after the new ones failed to start).
std::optional<Failure> roll_back(const std::filesystem::path& install_folder, const std::vector<std::string>& programs,
                                 FileSystem& fs);

}  // namespace webshell::ext::install
