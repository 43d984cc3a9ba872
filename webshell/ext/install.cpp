#include "webshell/ext/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace webshell::ext::install {
namespace {

class RealFileSystem final : public FileSystem {
 public:
  std::error_code make_folder(const std::filesystem::path& folder) override {
    if (::mkdir(folder.c_str(), 0755) != 0) return {errno, std::system_category()};
    return {};
  }
  std::error_code exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
      return {errno, std::system_category()};
    }
    return {};
  }
};

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Removes a folder tree when it goes out of scope.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~RemoveOnExit() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::filesystem::path folder_;
};

Failure failure_of(archive* a, const std::string& what) {
  const int error = archive_errno(a);
  const char* text = archive_error_string(a);
  return Failure{error > 0 ? std::error_code(error, std::system_category()) : std::error_code(),
                 "release archive: " + what + ": " + (text ? text : "unknown error")};
}

// Only plain relative names: no absolute path, no "..", nothing but files and folders.
std::optional<std::string> refuse_entry(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (!name || !*name) return "an entry without a name";
  const std::filesystem::path path(name);
  if (path.is_absolute()) return std::string("an absolute path: ") + name;
  for (const auto& part : path) {
    if (part == "..") return std::string("a path leaving its folder: ") + name;
  }
  const auto type = archive_entry_filetype(entry);
  if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry)) {
    return std::string("an entry that is not a plain file or folder: ") + name;
  }
  return std::nullopt;
}

std::optional<Failure> extract(std::string_view bytes, const std::filesystem::path& staging) {
  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
  if (!reader || !writer) return Failure{{}, "release archive: out of memory"};
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return failure_of(reader.get(), "cannot be read");
  }
  while (true) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) return std::nullopt;
    if (next != ARCHIVE_OK) return failure_of(reader.get(), "cannot be read");
    if (auto refused = refuse_entry(entry)) return Failure{{}, "release archive: holds " + *refused};
    const auto target = (staging / archive_entry_pathname(entry)).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return failure_of(writer.get(), "cannot extract");
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read = ARCHIVE_OK;
    while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return failure_of(writer.get(), "cannot extract");
      }
    }
    if (read != ARCHIVE_EOF) return failure_of(reader.get(), "cannot be read");
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return failure_of(writer.get(), "cannot extract");
  }
}

}  // namespace

FileSystem& system_file_system() {
  static RealFileSystem real;
  return real;
}

std::optional<Failure> install(std::string_view archive, const std::filesystem::path& install_folder,
                               const std::vector<std::string>& required, FileSystem& fs) {
  const auto folder = install_folder.lexically_normal();
  const auto name = folder.filename().string();
  if (name.empty()) return Failure{{}, "install: the install folder has no name: " + install_folder.string()};
  const auto staging = folder.parent_path() / ("." + name + ".update");
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);  // left over by an interrupted install
  if (const auto error = fs.make_folder(staging)) {
    return Failure{error, "install: cannot create " + staging.string() + ": " + error.message()};
  }
  const RemoveOnExit cleanup(staging);
  if (auto failed = extract(archive, staging)) return failed;
  for (const auto& program : required) {
    if (!std::filesystem::is_regular_file(staging / program, ignored)) {
      return Failure{{}, "release archive: " + program + " is missing"};
    }
  }
  if (const auto error = fs.exchange(staging, folder)) {
    return Failure{error, "install: cannot replace " + folder.string() + ": " + error.message()};
  }
  return std::nullopt;  // the staging path now holds the old folder, which cleanup removes
}

}  // namespace webshell::ext::install
