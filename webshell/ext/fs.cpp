#include "webshell/ext/fs.h"

#include "webshell/ext/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace webshell::ext::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::array kCommands = {"create_dir", "read_dir",        "exists", "read_file", "read_text_file",
                                  "write_file", "write_text_file", "open",   "write",     "close",
                                  "rename"};

std::string system_error(const stdfs::path& path, int error) {
  return "fs: " + path.string() + ": " + std::strerror(error);
}

// The canonical path of an argument, if the grant reaches it.
Expected<stdfs::path> allowed_path(const nlohmann::json& args, std::string_view name, const capability::Grant& grant) {
  auto text = text_argument(args, name);
  if (!text) return Expected<stdfs::path>::failure("fs: " + text.error());
  auto canonical = path::canonical(*text);
  if (!canonical) return Expected<stdfs::path>::failure("fs: " + canonical.error());
  if (!grant.allows_path(*canonical)) {
    return Expected<stdfs::path>::failure("fs: access to " + *text + " is not allowed");
  }
  return *canonical;
}

// Opens for writing; never through a symlink in the last component.
Expected<int> open_for_writing(const stdfs::path& path, bool append, bool create, bool truncate) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : 0) | (create ? O_CREAT : 0) |
              (truncate ? O_TRUNC : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Expected<int>::failure(system_error(path, errno));
  return fd;
}

Response write_whole(const stdfs::path& path, std::string_view bytes, const nlohmann::json& args) {
  const bool append = flag_argument(args, "append", false);
  auto fd = open_for_writing(path, append, flag_argument(args, "create", true), !append);
  if (!fd) return failure(fd.error());
  auto written = file_io::write_all(*fd, bytes, path);
  const bool closed = ::close(*fd) == 0;
  if (!written) return failure("fs: " + written.error());
  if (!closed) return failure(system_error(path, errno));
  return nullptr;
}

Response read_whole(const stdfs::path& path, std::string mime_type) {
  auto bytes = file_io::read_all(path);
  if (!bytes) return failure("fs: " + bytes.error());
  return Bytes{std::move(*bytes), std::move(mime_type)};
}

Response read_dir(const stdfs::path& path) {
  std::error_code error;
  nlohmann::json entries = nlohmann::json::array();
  for (stdfs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    const auto& entry = *it;
    std::error_code ignored;
    entries.push_back({{"name", entry.path().filename().string()},
                       {"isDirectory", entry.is_directory(ignored)},
                       {"isFile", entry.is_regular_file(ignored)},
                       {"isSymlink", entry.is_symlink(ignored)}});
  }
  if (error) return failure("fs: " + path.string() + ": " + error.message());
  return entries;
}

// Creates the folder and, when recursive, the missing folders above it; every folder it would
// create must be inside the scope.
Response create_dir(const stdfs::path& path, bool recursive, const capability::Grant& grant) {
  std::error_code error;
  if (!recursive) {
    if (!stdfs::create_directory(path, error) && !error) return failure("fs: " + path.string() + " already exists");
  } else {
    for (auto missing = path; !stdfs::exists(missing, error); missing = missing.parent_path()) {
      if (!grant.allows_path(missing)) return failure("fs: access to " + missing.string() + " is not allowed");
    }
    stdfs::create_directories(path, error);
  }
  if (error) return failure("fs: " + path.string() + ": " + error.message());
  return nullptr;
}

std::optional<std::uint32_t> handle_id(const nlohmann::json& args) {
  const auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint32_t>();
}

}  // namespace

// A file opened for writing by one window; closed when the last user lets go.
class Files::Handle {
 public:
  Handle(std::string window, int fd, stdfs::path path) : window_(std::move(window)), fd_(fd), path_(std::move(path)) {}
  ~Handle() { ::close(fd_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  const std::string& window() const { return window_; }
  Expected<Done> write(std::string_view bytes) {
    std::lock_guard lock(mutex_);  // one write at a time keeps appends whole
    return file_io::write_all(fd_, bytes, path_);
  }

 private:
  std::string window_;
  int fd_;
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

Response Files::run(const Request& request, const capability::Grant& grant) {
  auto args = arguments(request);
  if (!args) return failure("fs: " + args.error());
  const auto& command = request.command;
  if (command == "write") return write(request, *args);
  if (command == "close") return close(request, *args);
  if (command == "open") return open(request, *args, grant);
  if (command == "rename") {
    auto from = allowed_path(*args, "from", grant);
    if (!from) return failure(from.error());
    auto to = allowed_path(*args, "to", grant);
    if (!to) return failure(to.error());
    std::error_code error;
    stdfs::rename(*from, *to, error);
    if (error) return failure("fs: " + from->string() + ": " + error.message());
    return nullptr;
  }
  auto path = allowed_path(*args, "path", grant);
  if (!path) return failure(path.error());
  if (command == "exists") {
    std::error_code error;
    return stdfs::exists(stdfs::symlink_status(*path, error));
  }
  if (command == "read_dir") return read_dir(*path);
  if (command == "create_dir") return create_dir(*path, flag_argument(*args, "recursive", false), grant);
  if (command == "read_file") return read_whole(*path, "application/octet-stream");
  if (command == "read_text_file") return read_whole(*path, "text/plain; charset=utf-8");
  if (command == "write_file") {
    if (!request.raw) return failure("fs: write_file takes the file's bytes as a raw body");
    return write_whole(*path, request.body, *args);
  }
  auto contents = text_argument(*args, "contents");
  if (!contents) return failure("fs: " + contents.error());
  return write_whole(*path, *contents, *args);  // write_text_file
}

Response Files::open(const Request& request, const nlohmann::json& args, const capability::Grant& grant) {
  auto path = allowed_path(args, "path", grant);
  if (!path) return failure(path.error());
  auto fd = open_for_writing(*path, flag_argument(args, "append", false), flag_argument(args, "create", false),
                             flag_argument(args, "truncate", false));
  if (!fd) return failure(fd.error());
  auto handle = std::make_shared<Handle>(request.window, *fd, *path);
  std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  handles_.erase(*handle_id(args));
  return nullptr;
}

}  // namespace webshell::ext::fs
