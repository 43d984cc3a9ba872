#pragma once

#include "webshell/ext/capability.h"
#include "common/result.h"
#include "webshell/ext/file_io.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

// Paths that pages name, confined to the folders their window was granted. A path is never
// resolved as text and then used: the walk starts from a handle on the granted folder and opens
// one component at a time without following a symlink, so a symlink anywhere on the way (or one
// swapped in while the walk runs) cannot lead outside, and ".." only goes back to a folder the
// walk has already opened.
namespace webshell::ext::confine {

enum class Walk {
  Existing,       // every folder on the way must exist
  CreateFolders,  // missing folders on the way (and the granted folder itself, when the grant
                  // reaches it) are created
};

// Where a path lands: the folder holding its last component, opened by the walk, and that name.
class Place {
 public:
  // The refusal: "access to <path> is not allowed". System errors read "<path>: <error>".
  static common::Result<Place> find(const capability::Grant& grant, std::string_view path, Walk walk = Walk::Existing);

  // The folder holding the target (an O_PATH handle).
  int folder() const { return folder_.get(); }
  // The last component; "." when the target is that folder itself.
  const std::string& name() const { return name_; }
  // The target as the granted folder followed by the names walked.
  const std::filesystem::path& path() const { return path_; }

  // The target's own status (a symlink is not followed).
  common::Result<struct stat> status() const;

  // Opens the target as a regular file, never through a symlink. A file that other names share
  // (a hard link, which may lead anywhere on the disk) or that is not a regular file is refused.
  // `flags` are open(2) flags; O_TRUNC is applied only once the file has passed those checks.
  common::Result<file_io::Fd> open_file(int flags, mode_t mode = 0644) const;

  // What a walk found (made only by the walk).
  struct Found {
    file_io::Fd folder;
    std::string name;
    std::filesystem::path path;
  };
  explicit Place(Found found) : folder_(std::move(found.folder)), name_(std::move(found.name)), path_(std::move(found.path)) {}

 private:
  file_io::Fd folder_;
  std::string name_;
  std::filesystem::path path_;
};

// Whether something (a symlink too) is at the path; a missing folder on the way is a "no".
common::Result<bool> exists(const capability::Grant& grant, std::string_view path);

// The text of a refusal for a path the page named.
std::string not_allowed(std::string_view path);

}  // namespace webshell::ext::confine
