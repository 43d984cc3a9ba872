/*
 * Creates a folder with its parents, then sets its mode; the first failing step is reported with
 * the path and the system's reason.
 */
#include "bridge/private_folder.h"

#include <system_error>

namespace webshell::bridge {

common::Result<void> make_private_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return common::err(folder.string() + ": " + error.message());
  // Replaces the old mode bits rather than adding to them, on the last folder only.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return common::err(folder.string() + ": " + error.message());
  return {};
}

}  // namespace webshell::bridge
