#include "capture/setup_import/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace setup_import::files {
namespace {

namespace fs = std::filesystem;

constexpr char kNoFolder[] = "The app-data folder cannot be created";
constexpr int kMaxLinks = 40;  // as many as the system follows in one path

common::Err<std::string> not_saved(std::string_view name) {
  return common::err(std::string(name) + ": cannot be saved");
}

// The descriptor of a file being written, closed on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

bool write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Where writing to the path lands: the path itself, or the end of the chain of links it starts; the
// file there may not exist yet. Nothing for a link that cannot be read or a chain too long.
std::optional<fs::path> through_links(fs::path path) {
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? std::optional(path) : std::nullopt;
    if (!S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    const auto next = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return std::nullopt;
}

// The file's content, nothing when there is none; an error when it cannot be read (a folder).
common::Result<std::optional<std::string>, int> content_of(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return common::err(errno);
  }
  std::string content;
  char chunk[4096];
  for (;;) {
    const auto got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return common::err(errno);
    if (got == 0) return std::optional(std::move(content));
    content.append(chunk, static_cast<std::size_t>(got));
  }
}

// A complete file beside its target, not yet in place: deleted when dropped, unless moved onto it.
class Staged {
 public:
  // Writes "." + the target's name + suffix beside the target (a stale one is deleted first) and
  // flushes it to stable storage.
  static std::optional<Staged> write(const fs::path& target, std::string_view suffix, std::string_view bytes) {
    const auto path = target.parent_path() / ("." + target.filename().string() + std::string(suffix));
    ::unlink(path.c_str());
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::nullopt;
    Staged staged(path);
    if (!write_bytes(file.get(), bytes) || ::fsync(file.get()) != 0 || !file.close()) return std::nullopt;
    return staged;
  }

  Staged(Staged&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  Staged& operator=(Staged&&) = delete;
  ~Staged() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Renames the file onto the target, replacing it at once; whether it went.
  bool move_onto(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  explicit Staged(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// One file of a save: where it goes, its new content, and how to put the old one back.
struct Step {
  std::string_view name;
  fs::path target;
  Staged next;
  std::optional<Staged> previous;  // the old content; none when there was no file (or none is needed)

  void put_back() {
    if (previous) {
      previous->move_onto(target);
    } else {
      ::unlink(target.c_str());
    }
  }
};

common::Result<Step> staged_step(const fs::path& folder, const Named& file, bool keep_previous) {
  const auto target = through_links(folder / file.name);
  if (!target) return not_saved(file.name);
  auto next = Staged::write(*target, ".tmp", file.bytes);
  if (!next) return not_saved(file.name);
  Step step{file.name, *target, std::move(*next), std::nullopt};
  if (!keep_previous) return step;
  const auto old = content_of(*target);
  if (!old) return not_saved(file.name);
  if (*old) {
    auto previous = Staged::write(*target, ".previous", **old);
    if (!previous) return not_saved(file.name);
    step.previous.emplace(std::move(*previous));
  }
  return step;
}

bool can_add_files(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

common::Result<void> make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return common::err(std::string(kNoFolder));
  return {};
}

}  // namespace

common::Result<void> writable(const fs::path& folder, std::span<const std::string_view> names) {
  std::error_code error;
  if (!fs::exists(folder, error)) {
    // The save makes it: the nearest folder above that is there must take a new one.
    auto above = folder.parent_path();
    while (!fs::exists(above, error) && above.has_relative_path()) above = above.parent_path();
    if (!can_add_files(above)) return common::err(std::string(kNoFolder));
    return {};
  }
  if (!fs::is_directory(folder, error)) return common::err(std::string(kNoFolder));
  for (const auto name : names) {
    const auto target = through_links(folder / name);
    if (!target || fs::is_directory(*target, error) || !can_add_files(target->parent_path())) return not_saved(name);
  }
  return {};
}

common::Result<void> write_all(const fs::path& folder, std::span<const Named> files) {
  ZEMLY_TRY(make_folder(folder));
  // Everything is on the disk before the first rename; the last file needs no way back, as no
  // replacement follows it.
  std::vector<Step> steps;
  for (std::size_t i = 0; i < files.size(); ++i) {
    steps.push_back(ZEMLY_TRY(staged_step(folder, files[i], i + 1 < files.size())));
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].next.move_onto(steps[i].target)) continue;
    for (std::size_t back = i; back-- > 0;) steps[back].put_back();
    return not_saved(steps[i].name);
  }
  // The renames reach the disk with the folders' entries.
  for (const auto& step : steps) {
    Fd directory(::open(step.target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
  }
  return {};
}

common::Result<void> write_ai_file(const fs::path& folder, std::string_view text) {
  const Named file{"ai.json", text};
  return write_all(folder, std::span(&file, 1));
}

}  // namespace setup_import::files
