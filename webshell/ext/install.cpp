#include "webshell/ext/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "webshell/ext/file_io.h"

namespace webshell::ext::install {
namespace {

class RealFileSystem final : public FileSystem {
 public:
  std::error_code make_folder(const std::filesystem::path& folder) override {
    if (::mkdir(folder.c_str(), 0755) != 0) return {errno, std::system_category()};
    return {};
  }
  std::error_code replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::system_category()};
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

std::optional<Failure> extract(const std::filesystem::path& file, const std::filesystem::path& staging) {
  std::unique_ptr<archive, ReadFree> reader(archive_read_new());
  std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
  if (!reader || !writer) return Failure{{}, "release archive: out of memory"};
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(reader.get(), file.c_str(), 65536) != ARCHIVE_OK) {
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

std::error_code last_error() { return {errno, std::system_category()}; }

std::filesystem::path previous(const std::filesystem::path& folder, const std::string& program) {
  return folder / ("." + program + ".previous");
}

std::filesystem::path pending_file(const std::filesystem::path& folder) { return folder / ".update-pending"; }
std::filesystem::path failed_file(const std::filesystem::path& folder) { return folder / ".update-failed"; }
std::filesystem::path started_file(const std::filesystem::path& folder) { return folder / ".update-started"; }
std::filesystem::path staging_folder(const std::filesystem::path& folder) { return folder / ".update"; }

// A process as it can be told from a later one that got its number: the number, its start time in
// clock ticks since boot, and the boot.
struct ProcessMark {
  pid_t pid = 0;
  unsigned long long started = 0;
  std::string boot;
  bool operator==(const ProcessMark&) const = default;
};

std::string boot_id() {
  auto text = file_io::read_all("/proc/sys/kernel/random/boot_id");
  if (!text) return {};
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return std::move(*text);
}

// The start time of the process, or nothing when there is no such process.
std::optional<unsigned long long> start_time(pid_t pid) {
  const auto stat = file_io::read_all("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The fields after the command, whose name may hold spaces and brackets: state is the 3rd field,
  // the start time the 22nd.
  std::istringstream fields(stat->substr(stat->rfind(')') + 1));
  std::string field;
  for (int at = 3; at < 22 && fields >> field; ++at) {
  }
  unsigned long long started = 0;
  if (!(fields >> started)) return std::nullopt;
  return started;
}

std::optional<ProcessMark> read_mark(const std::filesystem::path& file) {
  const auto text = file_io::read_all(file);
  if (!text) return std::nullopt;
  std::istringstream words(*text);
  ProcessMark mark;
  if (!(words >> mark.pid >> mark.started >> mark.boot) || mark.pid <= 1) return std::nullopt;
  return mark;
}

// The new program notes itself: it leads a process group of its own (the waiting process started it
// so), and what it starts belongs to that group.
void note_started(const std::filesystem::path& folder) {
  const auto self = ::getpid();
  const auto started = start_time(self);
  if (!started || ::getpgrp() != self) return;
  const auto file = started_file(folder);
  std::ofstream(file, std::ios::trunc) << self << ' ' << *started << ' ' << boot_id() << '\n';
}

// Ends the process group of the update's new program: a kill of the waiting process ends that
// program, not what it started. Only the group of the noted process in this boot, and only while
// its number has not gone to another process (a number stays taken while a group of that number
// has members, so a group whose leader is gone is still the program's).
void end_new_program(const std::filesystem::path& folder) {
  const auto file = started_file(folder);
  const auto mark = read_mark(file);
  ::unlink(file.c_str());
  if (!mark || mark->boot != boot_id() || mark->pid == ::getpgrp()) return;
  const auto leader = start_time(mark->pid);
  if (leader && *leader != mark->started) return;
  ::killpg(mark->pid, SIGKILL);
}

// A staging folder that an install killed while it extracted left behind; only removed while no
// install runs.
void remove_stale_staging(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (!std::filesystem::exists(staging_folder(folder), ignored)) return;
  const auto lock = UpdateLock::try_take(folder);
  if (lock) std::filesystem::remove_all(staging_folder(folder), ignored);
}

// What ".update-pending" says: the version and the programs, the first being the one a restart runs.
struct Pending {
  std::string version;
  std::vector<std::string> programs;
};

// A name that stays inside the folder.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<Pending> read_pending(const std::filesystem::path& folder) {
  const auto text = file_io::read_all(pending_file(folder));
  if (!text) return std::nullopt;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  Pending pending;
  if (json.is_object() && json.value("version", nlohmann::json()).is_string() &&
      json.value("programs", nlohmann::json()).is_array()) {
    pending.version = json["version"].get<std::string>();
    for (const auto& program : json["programs"]) {
      if (program.is_string() && plain_name(program.get<std::string>())) pending.programs.push_back(program.get<std::string>());
    }
  }
  return pending;
}

// Writes a small file in the folder whole: a temporary file, synced, renamed over it.
std::optional<Failure> write_file(const std::filesystem::path& file, const std::string& text) {
  auto temporary = file;
  temporary += ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0 && file_io::write_all(fd, text, temporary).ok() && ::fsync(fd) == 0;
  auto error = last_error();
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    error = last_error();
  }
  if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return std::nullopt;
  if (written) error = last_error();
  ::unlink(temporary.c_str());
  return Failure{error, "install: cannot write " + file.string() + ": " + error.message()};
}

// The staged program must be a plain executable file, on the disk before it replaces anything.
std::optional<Failure> check_and_sync(const std::filesystem::path& staged, const std::string& program) {
  const int fd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Failure{{}, "release archive: " + program + " is missing"};
  struct stat status {};
  std::optional<Failure> failed;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    failed = Failure{{}, "release archive: " + program + " is missing"};
  } else if ((status.st_mode & S_IXUSR) == 0) {
    failed = Failure{{}, "release archive: " + program + " is not executable"};
  } else if (::fsync(fd) != 0) {
    const auto error = last_error();
    failed = Failure{error, "install: cannot write " + staged.string() + ": " + error.message()};
  }
  ::close(fd);
  return failed;
}

std::optional<Failure> sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  const auto error = last_error();
  if (fd >= 0) ::close(fd);
  if (!synced) return Failure{error, "install: cannot write " + folder.string() + ": " + error.message()};
  return std::nullopt;
}

// Keeps the program being replaced as ".<name>.previous": a second name for the same file, so the
// program never goes missing from its place.
std::optional<Failure> keep_previous(const std::filesystem::path& folder, const std::string& program) {
  const auto current = folder / program;
  const auto kept = previous(folder, program);
  ::unlink(kept.c_str());
  if (::link(current.c_str(), kept.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  const auto error = last_error();
  return Failure{error, "install: cannot keep " + current.string() + ": " + error.message()};
}

// Undoes the install of these programs: the first one's new version goes, each other one's kept
// previous version goes back in its place.
std::optional<Failure> put_back(const std::filesystem::path& folder, const std::vector<std::string>& programs,
                                FileSystem& fs) {
  std::optional<Failure> first;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const auto& program = programs[i];
    if (i == 0) {
      ::unlink(next_program(folder, program).c_str());
      continue;
    }
    const auto kept = previous(folder, program);
    if (!std::filesystem::exists(kept)) continue;
    if (const auto error = fs.replace(kept, folder / program); error && !first) {
      first = Failure{error, "install: cannot put back " + (folder / program).string() + ": " + error.message()};
    }
  }
  return first;
}

// Whether `self` is the pending update's new program, the one a restart runs.
bool runs_new_program(const std::filesystem::path& folder, const Pending& pending, const std::filesystem::path& self) {
  std::error_code ignored;
  return !pending.programs.empty() &&
         std::filesystem::equivalent(self, next_program(folder, pending.programs.front()), ignored);
}

// Rolls back the update that `pending` (read from the folder) describes; with `failed_version`, its
// version is remembered as one that did not come up.
std::optional<Failure> roll_back(const std::filesystem::path& folder, const Pending& pending, FileSystem& fs,
                                 bool failed_version = true) {
  end_new_program(folder);
  if (auto failed = put_back(folder, pending.programs, fs)) return failed;
  // The mark becomes the memory of the failed version; a failure to keep it loses only that memory.
  if (failed_version) {
    if (auto failed = write_file(failed_file(folder), pending.version)) return failed;
  }
  ::unlink(pending_file(folder).c_str());
  return sync_folder(folder);
}

}  // namespace

FileSystem& system_file_system() {
  static RealFileSystem real;
  return real;
}

std::optional<UpdateLock> UpdateLock::try_take(const std::filesystem::path& install_folder) {
  const int fd = ::open(install_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return UpdateLock(fd);
}

std::optional<UpdateLock> UpdateLock::take(const std::filesystem::path& install_folder) {
  const int fd = ::open(install_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  return UpdateLock(fd);
}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UpdateLock::~UpdateLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Failure> install(const std::filesystem::path& archive, const std::filesystem::path& install_folder,
                               const std::vector<std::string>& required, const std::string& version, FileSystem& fs) {
  const auto folder = install_folder.lexically_normal();
  const auto staging = staging_folder(folder);
  std::error_code ignored;
  std::filesystem::remove_all(staging, ignored);  // left over by an interrupted install
  if (const auto error = fs.make_folder(staging)) {
    return Failure{error, "install: cannot create " + staging.string() + ": " + error.message()};
  }
  const RemoveOnExit cleanup(staging);
  if (auto failed = extract(archive, staging)) return failed;
  for (const auto& program : required) {
    if (auto failed = check_and_sync(staging / program, program)) return failed;
  }
  if (required.empty()) return Failure{{}, "install: no programs to install"};
  // A ".previous" left by an older install would be taken for this one's.
  for (const auto& program : required) ::unlink(previous(folder, program).c_str());
  // The mark goes first: a start that finds it with nobody waiting undoes whatever part was done.
  if (auto failed = write_file(pending_file(folder), nlohmann::json{{"version", version}, {"programs", required}}.dump())) {
    return failed;
  }
  for (std::size_t i = 0; i < required.size(); ++i) {
    const auto& program = required[i];
    const auto target = i == 0 ? next_program(folder, program) : folder / program;
    auto failed = i == 0 ? std::nullopt : keep_previous(folder, program);
    if (!failed) {
      if (const auto error = fs.replace(staging / program, target)) {
        failed = Failure{error, "install: cannot replace " + target.string() + ": " + error.message()};
      }
    }
    if (failed) {
      // What was put in place so far goes back, so the folder holds one version, not a mix.
      put_back(folder, {required.begin(), required.begin() + static_cast<std::ptrdiff_t>(i)}, fs);
      ::unlink(pending_file(folder).c_str());
      return failed;
    }
  }
  return sync_folder(folder);
}

std::filesystem::path next_program(const std::filesystem::path& install_folder, const std::string& program) {
  return install_folder / ("." + program + ".next");
}

std::optional<std::string> pending_version(const std::filesystem::path& install_folder) {
  auto pending = read_pending(install_folder);
  if (!pending) return std::nullopt;
  return std::move(pending->version);
}

std::optional<Failure> confirm(const std::filesystem::path& install_folder, const std::filesystem::path& self) {
  const auto pending = read_pending(install_folder);
  if (!pending || !runs_new_program(install_folder, *pending, self)) return std::nullopt;
  const auto& program = pending->programs.front();
  const auto next = next_program(install_folder, program);
  if (::rename(next.c_str(), (install_folder / program).c_str()) != 0) {
    const auto error = last_error();
    return Failure{error, "install: cannot put " + next.string() + " in place: " + error.message()};
  }
  for (const auto& other : pending->programs) ::unlink(previous(install_folder, other).c_str());
  ::unlink(failed_file(install_folder).c_str());
  ::unlink(started_file(install_folder).c_str());
  ::unlink(pending_file(install_folder).c_str());
  return sync_folder(install_folder);
}

std::optional<Failure> roll_back(const std::filesystem::path& install_folder, FileSystem& fs) {
  const auto pending = read_pending(install_folder);
  if (!pending) return std::nullopt;
  return roll_back(install_folder, *pending, fs);
}

std::optional<Failure> undo(const std::filesystem::path& install_folder, FileSystem& fs) {
  const auto pending = read_pending(install_folder);
  if (!pending) return std::nullopt;
  return roll_back(install_folder, *pending, fs, false);
}

common::Result<std::optional<std::string>> settle(const std::filesystem::path& install_folder,
                                                  const std::filesystem::path& self, FileSystem& fs) {
  using Answer = std::optional<std::string>;
  const auto found = read_pending(install_folder);
  if (!found) {
    remove_stale_staging(install_folder);
    return Answer();
  }
  // The update's own new program goes on: it is what the waiting process waits for.
  if (runs_new_program(install_folder, *found, self)) {
    note_started(install_folder);
    return Answer();
  }
  const auto lock = UpdateLock::take(install_folder);
  if (!lock) return common::err("install: cannot open " + install_folder.string());
  // The process that installed it has ended; what is still pending now did not come up.
  std::error_code ignored;
  std::filesystem::remove_all(staging_folder(install_folder), ignored);
  const auto pending = read_pending(install_folder);
  if (!pending) return Answer();
  if (auto failed = roll_back(install_folder, *pending, fs)) return common::err(failed->text);
  return Answer(pending->version);
}

std::optional<std::string> failed_version(const std::filesystem::path& install_folder) {
  auto text = file_io::read_all(failed_file(install_folder));
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

}  // namespace webshell::ext::install
