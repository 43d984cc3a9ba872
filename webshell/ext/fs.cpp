#include "webshell/ext/fs.h"

#include "webshell/ext/confine.h"
#include "webshell/ext/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace webshell::ext::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::array kCommands = {"create_dir", "read_dir",        "exists", "read_file", "read_text_file",
                                  "write_file", "write_text_file", "open",   "write",     "close",
                                  "rename"};

std::string system_error(const stdfs::path& path, int error) {
  return "fs: " + path.string() + ": " + std::strerror(error);
}

// Where a path argument lands, if the grant reaches it.
common::Result<confine::Place> place_of(const nlohmann::json& args, std::string_view name, const capability::Grant& grant,
                                  confine::Walk walk = confine::Walk::Existing) {
  auto text = text_argument(args, name);
  if (!text) return common::err("fs: " + text.error());
  auto place = confine::Place::find(grant, *text, walk);
  if (!place) return common::err("fs: " + place.error());
  return place;
}

// Opens for writing; never through a symlink, never into a file shared by another name.
common::Result<file_io::Fd> open_for_writing(const confine::Place& place, bool append, bool create, bool truncate) {
  auto fd = place.open_file(O_WRONLY | (append ? O_APPEND : 0) | (create ? O_CREAT : 0) | (truncate ? O_TRUNC : 0));
  if (!fd) return common::err("fs: " + fd.error());
  return fd;
}

// Where a write goes: replacing the file, at its end ("append"), or at an offset ("at": the length
// of the file its writer knows to be on disk, so that a write tried again after one that failed
// part-way, and whose piece could not be taken back, lands over that piece instead of after it).
struct Target {
  bool append = false;
  std::optional<std::uint64_t> at;
};

common::Result<Target> target_of(const nlohmann::json& args) {
  Target target{.append = flag_argument(args, "append", false)};
  const auto it = args.find("at");
  if (it == args.end()) return target;
  if (!it->is_number_unsigned() || target.append) return common::err("fs: at is a length in bytes, and not with append");
  target.at = it->get<std::uint64_t>();
  return target;
}

// Writes the bytes at `at` of a file that holds at least that many: what lies past them goes.
common::Result<void> write_at(const confine::Place& place, int fd, std::uint64_t at, std::uint64_t size,
                              std::string_view bytes) {
  if (size < at) {
    return common::err(place.path().string() + " holds " + std::to_string(size) + " bytes, not the " +
                       std::to_string(at) + " written to it");
  }
  auto written = file_io::write_all(fd, bytes, place.path(), static_cast<off_t>(at));
  if (!written) return written;
  const auto end = at + bytes.size();
  if (size > end && ::ftruncate(fd, static_cast<off_t>(end)) != 0) {
    return common::err(place.path().string() + ": the " + std::to_string(size - end) +
                       " bytes of a failed write could not be taken back: " + std::strerror(errno));
  }
  return {};
}

// Writes all the bytes or, as far as the disk lets it, none: a write that fails part-way (a full
// disk, a quota) takes back what it wrote, so an appended file never ends in a torn piece that the
// next append would build on, and a file the write made is removed again (no empty file is left).
// An append taken back also gives the file its times back: the system marks a file changed before
// it finds that the disk has no room, and a file's modification time tells how long what was
// written to it went on (a meeting cut off is ended by it), not how long writes to it were tried.
// The take-back can fail as well (a network share that fails every operation): a writer that
// appends piece after piece writes "at" the length it knows, which writes over such a piece.
Response write_whole(const confine::Place& place, std::string_view bytes, const nlohmann::json& args) {
  auto target = target_of(args);
  if (!target) return failure(target.error());
  const bool adding = target->append || target->at;
  const bool existed = place.status().ok();
  auto fd = open_for_writing(place, target->append, flag_argument(args, "create", true), !adding);
  if (!fd) return failure(fd.error());
  struct stat before {};
  const bool sized = ::fstat(fd->get(), &before) == 0;
  if (target->at && !sized) return failure(system_error(place.path(), errno));
  auto written = target->at ? write_at(place, fd->get(), *target->at, static_cast<std::uint64_t>(before.st_size), bytes)
                            : file_io::write_all(fd->get(), bytes, place.path());
  if (!written && existed && sized) {
    [[maybe_unused]] const int cut = ::ftruncate(fd->get(), before.st_size);
    if (adding) {
      const std::array times{before.st_atim, before.st_mtim};
      [[maybe_unused]] const int kept = ::futimens(fd->get(), times.data());
    }
  }
  auto closed = fd->close(place.path());
  if ((!written || !closed) && !existed) ::unlinkat(place.folder(), place.name().c_str(), 0);
  if (!written) return failure("fs: " + written.error());
  if (!closed) return failure("fs: " + closed.error());
  return nullptr;
}

Response read_whole(const confine::Place& place, std::string mime_type) {
  auto fd = place.open_file(O_RDONLY);
  if (!fd) return failure("fs: " + fd.error());
  auto bytes = file_io::read_all(fd->get(), place.path());
  if (!bytes) return failure("fs: " + bytes.error());
  return Bytes{std::move(*bytes), std::move(mime_type)};
}

// The device and inode name an entry, but a file system hands a freed inode to the next file made
// (ext4 does so at once for a folder removed and made again in the same place): the birth time, where
// the file system keeps one, tells the two apart.
std::string identity(const struct statx& status) {
  std::string id = std::to_string(makedev(status.stx_dev_major, status.stx_dev_minor)) + ":" + std::to_string(status.stx_ino);
  if ((status.stx_mask & STATX_BTIME) != 0) {
    id += ":" + std::to_string(status.stx_btime.tv_sec) + "." + std::to_string(status.stx_btime.tv_nsec);
  }
  return id;
}

// Lists the folder with each entry's last change (milliseconds since 1970, when it could be read),
// each file's length in bytes and each entry's identity on this computer (the
// same while it is renamed or moved on its disk, another for one made in its place); a symlink is
// named as one and not followed.
Response read_dir(const confine::Place& place) {
  const int fd = ::openat(place.folder(), place.name().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failure(system_error(place.path(), errno));
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::fdopendir(fd), ::closedir);
  if (!folder) {
    const int error = errno;
    ::close(fd);
    return failure(system_error(place.path(), error));
  }
  nlohmann::json entries = nlohmann::json::array();
  errno = 0;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct statx status {};
    const bool known =
        ::statx(fd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
    nlohmann::json listed = {{"name", name},
                             {"isDirectory", known && S_ISDIR(status.stx_mode)},
                             {"isFile", known && S_ISREG(status.stx_mode)},
                             {"isSymlink", known && S_ISLNK(status.stx_mode)}};
    if (known) {
      listed["modifiedAt"] = std::int64_t{status.stx_mtime.tv_sec} * 1000 + status.stx_mtime.tv_nsec / 1'000'000;
      listed["id"] = identity(status);
      if (S_ISREG(status.stx_mode)) listed["size"] = static_cast<std::int64_t>(status.stx_size);
    }
    entries.push_back(std::move(listed));
    errno = 0;
  }
  if (errno != 0) return failure(system_error(place.path(), errno));
  return entries;
}

// Creates the folder; when recursive, the walk has already made the missing folders above it.
Response create_dir(const confine::Place& place, bool recursive) {
  if (::mkdirat(place.folder(), place.name().c_str(), 0755) == 0) return nullptr;
  if (errno == EEXIST && recursive) {
    struct stat status {};
    if (::fstatat(place.folder(), place.name().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
      return nullptr;
    }
  }
  if (errno == EEXIST) return failure("fs: " + place.path().string() + " already exists");
  return failure(system_error(place.path(), errno));
}

std::optional<std::uint32_t> handle_id(const nlohmann::json& args) {
  const auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint32_t>();
}

}  // namespace

// A file opened for writing by one window's page; closed by the page, or when the page goes.
class Files::Handle {
 public:
  Handle(std::string window, file_io::Fd fd, stdfs::path path)
      : window_(std::move(window)), fd_(std::move(fd)), path_(std::move(path)) {}
  const std::string& window() const { return window_; }
  common::Result<void> write(std::string_view bytes) {
    std::lock_guard lock(mutex_);  // one write at a time keeps appends whole
    if (!fd_) return common::err("no open file with that handle");
    return file_io::write_all(fd_.get(), bytes, path_);
  }
  // A write may fail only when the file is closed (a full disk or quota on some file systems).
  common::Result<void> close() {
    std::lock_guard lock(mutex_);
    return fd_.close(path_);
  }

 private:
  std::string window_;
  file_io::Fd fd_;
  stdfs::path path_;
  std::mutex mutex_;
};

bool Files::knows(std::string_view command) const {
  return std::find(kCommands.begin(), kCommands.end(), command) != kCommands.end();
}

void Files::handle(Request request, capability::Grant grant, Reply reply) {
  host_->run_blocking([self = shared_from_this(), request = std::move(request), grant = std::move(grant),
                       reply = std::move(reply)] { reply(self->run(request, grant)); });
}

void Files::page_gone(const std::string& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(handles_, [&](const auto& entry) { return entry.second->window() == window; });
}

Response Files::run(const Request& request, const capability::Grant& grant) {
  auto args = arguments(request);
  if (!args) return failure("fs: " + args.error());
  const auto& command = request.command;
  if (command == "write") return write(request, *args);
  if (command == "close") return close(request, *args);
  if (command == "open") return open(request, *args, grant);
  if (command == "rename") {
    auto from = place_of(*args, "from", grant);
    if (!from) return failure(from.error());
    auto to = place_of(*args, "to", grant);
    if (!to) return failure(to.error());
    if (::renameat(from->folder(), from->name().c_str(), to->folder(), to->name().c_str()) != 0) {
      return failure(system_error(from->path(), errno));
    }
    return nullptr;
  }
  if (command == "exists") {
    auto path = text_argument(*args, "path");
    if (!path) return failure("fs: " + path.error());
    auto found = confine::exists(grant, *path);
    if (!found) return failure("fs: " + found.error());
    return *found;
  }
  const bool recursive = command == "create_dir" && flag_argument(*args, "recursive", false);
  auto place = place_of(*args, "path", grant, recursive ? confine::Walk::CreateFolders : confine::Walk::Existing);
  if (!place) return failure(place.error());
  if (command == "read_dir") return read_dir(*place);
  if (command == "create_dir") return create_dir(*place, recursive);
  if (command == "read_file") return read_whole(*place, "application/octet-stream");
  if (command == "read_text_file") return read_whole(*place, "text/plain; charset=utf-8");
  if (command == "write_file") {
    if (!request.raw) return failure("fs: write_file takes the file's bytes as a raw body");
    return write_whole(*place, request.body, *args);
  }
  auto contents = text_argument(*args, "contents");
  if (!contents) return failure("fs: " + contents.error());
  return write_whole(*place, *contents, *args);  // write_text_file
}

Response Files::open(const Request& request, const nlohmann::json& args, const capability::Grant& grant) {
  auto place = place_of(args, "path", grant);
  if (!place) return failure(place.error());
  // Held over the open, so that opens at the same time cannot pass the limit together.
  std::lock_guard lock(mutex_);
  const auto open_here = std::count_if(handles_.begin(), handles_.end(),
                                       [&](const auto& entry) { return entry.second->window() == request.window; });
  if (static_cast<std::size_t>(open_here) >= kMaxOpenFiles) {
    return failure("fs: this window has " + std::to_string(kMaxOpenFiles) + " files open; close one first");
  }
  auto fd = open_for_writing(*place, flag_argument(args, "append", false), flag_argument(args, "create", false),
                             flag_argument(args, "truncate", false));
  if (!fd) return failure(fd.error());
  auto handle = std::make_shared<Handle>(request.window, std::move(*fd), place->path());
  const auto id = next_handle_++;
  handles_.emplace(id, std::move(handle));
  return id;
}

std::shared_ptr<Files::Handle> Files::find(const Request& request, const nlohmann::json& args) {
  const auto id = handle_id(args);
  if (!id) return nullptr;
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(*id);
  // A handle belongs to the window that opened it.
  if (it == handles_.end() || it->second->window() != request.window) return nullptr;
  return it->second;
}

Response Files::write(const Request& request, const nlohmann::json& args) {
  if (!request.raw) return failure("fs: write takes the bytes as a raw body");
  const auto handle = find(request, args);
  if (!handle) return failure("fs: no open file with that handle");
  if (auto written = handle->write(request.body); !written) return failure("fs: " + written.error());
  return request.body.size();
}

Response Files::close(const Request& request, const nlohmann::json& args) {
  const auto handle = find(request, args);
  if (!handle) return failure("fs: no open file with that handle");
  {
    std::lock_guard lock(mutex_);
    handles_.erase(*handle_id(args));
  }
  if (auto closed = handle->close(); !closed) return failure("fs: " + closed.error());
  return nullptr;
}

}  // namespace webshell::ext::fs
