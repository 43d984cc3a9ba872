#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Installing a verified release archive: extraction into a staging folder beside the install folder
// (libarchive with its secure flags, plain files and folders only), then one atomic exchange of the
// two folders, then removal of the old one.
namespace webshell::ext::install {

struct Failure {
  std::error_code code;  // the system error behind it, when there is one
  std::string text;
};

// The two file-system steps whose failures decide "cannot write here"; a seam so tests can make
// them fail the way a read-only or cross-device location does.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::error_code make_folder(const std::filesystem::path& folder) = 0;
  // Swaps two folders atomically (renameat2 with RENAME_EXCHANGE).
  virtual std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
};

// The real file system.
FileSystem& system_file_system();

// Installs the archive over `install_folder`; every name of `required` must be a plain file at the
// archive's top level. On failure the install folder is left as it was and the staging folder removed.
std::optional<Failure> install(std::string_view archive, const std::filesystem::path& install_folder,
                               const std::vector<std::string>& required, FileSystem& fs);

}  // namespace webshell::ext::install
