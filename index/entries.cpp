/*
 * Lists folders through POSIX calls and repairs text byte by byte. One strict decoder of a single
 * UTF-8 sequence serves both the test for valid text and the repair, so the two agree on what is
 * valid. The listing reads each entry's metadata relative to the open folder and passes it to the
 * caller's visitor.
 */
#include "index/entries.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <memory>

namespace entries {

namespace {

// Closing the stream also closes the descriptor that fdopendir took over.
struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The length of the well-formed UTF-8 sequence at the start of the bytes, or 0.
std::size_t sequence_length(std::string_view bytes) {
  // The bytes must not be empty, as the lead byte is read without a bounds check; both callers
  // make sure of that.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto continuation = [&](std::size_t i) { return i < bytes.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // The leads C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

common::Result<void, std::error_code> for_each(
    const std::filesystem::path& folder, const std::function<void(std::string_view, const struct stat*)>& visit,
    OnEntryError on_error) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return common::err(std::error_code(errno, std::generic_category()));
  std::unique_ptr<DIR, CloseDir> dir(::fdopendir(fd));
  if (!dir) {
    // The descriptor still belongs to this function when fdopendir fails, and errno is saved
    // before close can change it.
    std::error_code error(errno, std::generic_category());
    ::close(fd);
    return common::err(error);
  }
  for (;;) {
    // Null from readdir means either the end or an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0 && on_error == OnEntryError::fail) {
        return common::err(std::error_code(errno, std::generic_category()));
      }
      return {};
    }
    // The name points into the entry, which the next readdir may overwrite: a visitor that keeps
    // it must copy it.
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    bool known = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    visit(name, known ? &st : nullptr);
  }
}

bool is_regular(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t mtime_ns(const struct stat& st) {
  // Nanoseconds since 1970 fit a signed 64-bit integer until April 2262; later times read as the
  // last one that fits, as times before 1970 read as 0.
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kBillion = 1'000'000'000;
  if (st.st_mtim.tv_sec < 0) return 0;
  // Dividing the limit keeps the test itself from overflowing; the product below is formed only
  // when it fits.
  if (st.st_mtim.tv_sec > (kLast - st.st_mtim.tv_nsec) / kBillion) return kLast;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kBillion + st.st_mtim.tv_nsec;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequence_length(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_valid_utf8(std::string bytes) {
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 16);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t length = sequence_length(rest);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      // Skipping one byte lets decoding resume at the next: E2 82 41 becomes two U+FFFD and then
      // "A".
      length = 1;
    } else {
      out.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  return out;
}

}  // namespace entries
