#include "capture/setup_import/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace setup_import::files {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

common::Result<void, std::error_code> replace(const std::filesystem::path& temporary,
                                              const std::filesystem::path& target, std::string_view bytes) {
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return common::err(last_error());
  if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0) return common::err(last_error());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return common::err(last_error());
  if (!file.close()) return common::err(last_error());
  return {};
}

}  // namespace

common::Result<void, std::error_code> write_one(const std::filesystem::path& folder, std::string_view name,
                                                std::string_view bytes) {
  const auto temporary = folder / ("." + std::string(name) + ".tmp");
  ::unlink(temporary.c_str());
  auto replaced = replace(temporary, folder / name, bytes);
  if (!replaced) {
    ::unlink(temporary.c_str());
    return replaced;
  }
  // The rename itself reaches the disk with the folder's entry.
  Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) ::fsync(directory.get());
  return {};
}

common::Result<void> make_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder, error)) {
    return common::err(std::string("The app-data folder cannot be created"));
  }
  return {};
}

common::Result<void> write_ai_file(const std::filesystem::path& folder, std::string_view text) {
  ZEMLY_TRY(make_folder(folder));
  if (!write_one(folder, "ai.json", text)) return common::err(std::string("ai.json: cannot be saved"));
  return {};
}

}  // namespace setup_import::files
