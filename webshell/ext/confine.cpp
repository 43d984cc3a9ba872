#include "webshell/ext/confine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

namespace webshell::ext::confine {
namespace {

namespace stdfs = std::filesystem;
using file_io::Fd;

template <class T>
common::Result<T> system_failure(std::string_view path, int error) {
  return common::err(std::string(path) + ": " + std::strerror(error));
}

template <class T>
common::Result<T> refused(std::string_view path) {
  return common::err(not_allowed(path));
}

// Why a walk stopped: its text, and the system error behind it (0 for a refusal).
struct Stop {
  std::string text;
  int error = 0;
};

Stop system_stop(std::string_view path, int error) { return {std::string(path) + ": " + std::strerror(error), error}; }
Stop refusal(std::string_view path) { return {not_allowed(path), 0}; }

// The components of an absolute path as written: no root, no empty or "." components, and ".."
// kept as it is (the walk gives it its meaning).
std::vector<std::string> components(const stdfs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    auto text = part.string();
    if (!text.empty() && text != ".") parts.push_back(std::move(text));
  }
  return parts;
}

// A granted folder that holds the path as written, and the rest of the path below it.
struct Candidate {
  const capability::FolderScope* scope;
  stdfs::path folder;
  std::vector<std::string> rest;
};

// Every granted folder whose components begin the path, under the name the grant gives it and
// under its canonical name (a page may have been told either).
std::vector<Candidate> candidates(const capability::Grant& grant, const stdfs::path& path) {
  const auto parts = components(path);
  std::vector<Candidate> found;
  for (const auto& scope : grant.folders) {
    std::vector<stdfs::path> names{scope.folder.lexically_normal()};
    std::error_code error;
    if (auto canonical = stdfs::canonical(scope.folder, error); !error && canonical != names.front()) {
      names.push_back(std::move(canonical));
    }
    for (auto& name : names) {
      const auto prefix = components(name);
      if (!name.is_absolute() || prefix.size() > parts.size() ||
          !std::equal(prefix.begin(), prefix.end(), parts.begin())) {
        continue;
      }
      found.push_back({&scope, std::move(name), {parts.begin() + static_cast<std::ptrdiff_t>(prefix.size()), parts.end()}});
    }
  }
  return found;
}

bool is_symlink(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// What a walk does with a missing folder on the way.
enum class Missing {
  Stop,    // the walk stops there
  Create,  // the folder is made
  Assume,  // the walk goes on as if it were made, with an empty handle for it and everything below
};

// One step of the walk: the folder `name` inside `folder`, never through a symlink.
std::variant<Fd, Stop> open_folder(int folder, const std::string& name, Missing missing, std::string_view shown) {
  if (folder < 0) return Fd();  // below a folder assumed made
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd next(::openat(folder, name.c_str(), kFlags));
  if (!next && errno == ENOENT && missing == Missing::Assume) return Fd();
  if (!next && errno == ENOENT && missing == Missing::Create) {
    if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) return system_stop(shown, errno);
    next = Fd(::openat(folder, name.c_str(), kFlags));
  }
  if (next) return next;
  const int error = errno;
  if (error == ENOTDIR && is_symlink(folder, name)) return refusal(shown);
  return system_stop(shown, error);
}

// Makes the folder and the folders above it that are missing (a home without its Documents folder),
// as the user's own configuration names them. A folder that cannot be made is named in the stop,
// so the page can say which one it is and why.
std::optional<Stop> make_folders(const stdfs::path& folder) {
  stdfs::path made;
  for (const auto& part : folder.lexically_normal()) {
    made /= part;
    if (::mkdir(made.c_str(), 0755) == 0) continue;
    const int error = errno;
    struct stat status {};
    if (error != EEXIST) return system_stop(made.string(), error);
    if (::stat(made.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return system_stop(made.string(), ENOTDIR);
  }
  return std::nullopt;
}

// The granted folder itself; when missing, the grant must reach it for it (and the folders above
// it) to be made.
std::variant<Fd, Stop> open_granted(const Candidate& candidate, Missing missing, std::string_view shown) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  Fd root(::open(candidate.folder.c_str(), kFlags));
  // A file on the way (ENOTDIR) is named by the making, which stops at it.
  if (!root && (errno == ENOENT || errno == ENOTDIR) && missing != Missing::Stop &&
      candidate.scope->reach != capability::Reach::Below) {
    if (missing == Missing::Assume) return Fd();
    if (auto stop = make_folders(candidate.folder)) return std::move(*stop);
    root = Fd(::open(candidate.folder.c_str(), kFlags));
  }
  if (!root) return system_stop(shown, errno);
  return root;
}

bool reaches(capability::Reach reach, std::size_t depth) {
  switch (reach) {
    case capability::Reach::Itself: return depth == 0;
    case capability::Reach::Below: return depth > 0;
    case capability::Reach::ItselfAndBelow: return true;
  }
  return false;
}

// The walk from one granted folder.
std::variant<Place, Stop> walk_from(const Candidate& candidate, Missing missing, std::string_view shown) {
  auto root = open_granted(candidate, missing, shown);
  if (auto* stop = std::get_if<Stop>(&root)) return std::move(*stop);
  std::vector<Fd> opened;
  opened.push_back(std::get<Fd>(std::move(root)));
  std::vector<std::string> walked;
  std::string name = ".";
  for (std::size_t i = 0; i < candidate.rest.size(); ++i) {
    const auto& part = candidate.rest[i];
    if (part == "..") {
      // Back to the folder opened before; never above the granted one.
      if (opened.size() == 1) return refusal(shown);
      opened.pop_back();
      walked.pop_back();
    } else if (i + 1 == candidate.rest.size()) {
      name = part;
    } else {
      auto next = open_folder(opened.back().get(), part, missing, shown);
      if (auto* stop = std::get_if<Stop>(&next)) return std::move(*stop);
      opened.push_back(std::get<Fd>(std::move(next)));
      walked.push_back(part);
    }
  }
  if (!reaches(candidate.scope->reach, walked.size() + (name == "." ? 0 : 1))) return refusal(shown);
  auto target = candidate.folder;
  for (const auto& part : walked) target /= part;
  if (name != ".") target /= name;
  return Place(Place::Found{std::move(opened.back()), std::move(name), std::move(target)});
}

// The first granted folder whose walk succeeds, or why the first one failed.
std::variant<Place, Stop> locate(const capability::Grant& grant, std::string_view shown, Walk walk) {
  // The system would read the path only up to a NUL, which is not what was named.
  if (shown.find('\0') != std::string_view::npos) return Stop{"path holds a NUL character"};
  const stdfs::path path{std::string(shown)};
  if (!path.is_absolute()) return Stop{"path must be absolute: " + std::string(shown)};
  std::optional<Stop> first;
  for (const auto& candidate : candidates(grant, path)) {
    // A walk that makes folders first goes the whole way without making any, so a path refused
    // further on (a ".." back to a symlink) leaves nothing made behind.
    auto place = walk_from(candidate, walk == Walk::CreateFolders ? Missing::Assume : Missing::Stop, shown);
    if (walk == Walk::CreateFolders && std::holds_alternative<Place>(place)) {
      place = walk_from(candidate, Missing::Create, shown);
    }
    if (auto* stop = std::get_if<Stop>(&place)) {
      if (!first) first = std::move(*stop);
    } else {
      return place;
    }
  }
  return first ? std::move(*first) : refusal(shown);
}

}  // namespace

std::string not_allowed(std::string_view path) { return "access to " + std::string(path) + " is not allowed"; }

common::Result<Place> Place::find(const capability::Grant& grant, std::string_view path, Walk walk) {
  auto place = locate(grant, path, walk);
  if (auto* stop = std::get_if<Stop>(&place)) return common::err(std::move(stop->text));
  return std::get<Place>(std::move(place));
}

common::Result<bool> exists(const capability::Grant& grant, std::string_view path) {
  auto place = locate(grant, path, Walk::Existing);
  if (auto* stop = std::get_if<Stop>(&place)) {
    // A folder on the way that is missing, or is a file, means there is nothing at the path.
    if (stop->error == ENOENT || stop->error == ENOTDIR) return false;
    return common::err(std::move(stop->text));
  }
  return std::get<Place>(place).status().ok();
}

common::Result<struct stat> Place::status() const {
  struct stat status {};
  if (::fstatat(folder(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return system_failure<struct stat>(path_.native(), errno);
  }
  return status;
}

common::Result<Fd> Place::open_file(int flags, mode_t mode) const {
  const bool truncate = (flags & O_TRUNC) != 0;
  // Not blocking, so a FIFO named here cannot stall the open; the checks below refuse it anyway.
  Fd fd(::openat(folder(), name_.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd && errno == ELOOP) return refused<Fd>(path_.native());
  if (!fd) return system_failure<Fd>(path_.native(), errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return system_failure<Fd>(path_.native(), errno);
  if (S_ISDIR(status.st_mode)) return system_failure<Fd>(path_.native(), EISDIR);
  if (!S_ISREG(status.st_mode) || status.st_nlink > 1) return refused<Fd>(path_.native());
  const int mode_flags = ::fcntl(fd.get(), F_GETFL);
  if (mode_flags < 0 || ::fcntl(fd.get(), F_SETFL, mode_flags & ~O_NONBLOCK) != 0) {
    return system_failure<Fd>(path_.native(), errno);
  }
  if (truncate && ::ftruncate(fd.get(), 0) != 0) return system_failure<Fd>(path_.native(), errno);
  return fd;
}

}  // namespace webshell::ext::confine
