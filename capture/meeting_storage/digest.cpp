/*
 * Computes MD5 digests as base64 text and ties a file's digest to the state of the file it was
 * read from. md5_and_len takes a Stamp before and after reading and hands one out only if both
 * agree, so a caller can compare it with a later stamp to see whether the file has changed since.
 */
#include "capture/meeting_storage/digest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace meeting_storage::digest {
namespace {

constexpr std::size_t kBlock = 65536;

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Context start() {
  Context context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
  return context;
}

// Ends the digest, so it is called once for each start(). MD5 gives 16 bytes, which become 4 *
// ((16 + 2) / 3) = 24 characters.
std::string finish(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, raw.data(), &size);
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The extra byte is for the zero that EVP_EncodeBlock writes at the end: 5 bytes need 4 * 2 + 1
  // = 9, and the resize below cuts the text to 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string md5_base64(std::string_view bytes) {
  const Context context = start();
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return finish(context.get());
}

namespace {

Stamp stamp_from(const struct stat& info) {
  const auto ns = [](const timespec& at) { return std::int64_t{at.tv_sec} * 1'000'000'000 + at.tv_nsec; };
  return Stamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
               static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

}  // namespace

std::optional<Stamp> stamp_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return stamp_from(info);
}

std::optional<Stamp> stamp_at(const std::filesystem::path& path) {
  struct stat info {};
  // lstat describes a symbolic link itself, while md5_and_len opens its target, so the two stamps
  // differ for a link.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_from(info);
}

common::Result<FileDigest, std::string> md5_and_len(const std::filesystem::path& path) {
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return common::err(std::string(std::strerror(errno)));
  return md5_and_len(file.fd);
}

// Reads from the current position of `fd` and leaves it open for the caller.
common::Result<FileDigest, std::string> md5_and_len(int fd) {
  const auto before = stamp_of(fd);
  const Context context = start();
  std::vector<char> block(kBlock);
  std::uint64_t length = 0;
  for (;;) {
    const auto n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::err(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n));
    length += static_cast<std::uint64_t>(n);
  }
  const auto after = stamp_of(fd);
  // If a file grows from 100 to 120 bytes during the reading, the stamps differ and the digest
  // goes out without one. The size check also catches a reading that did not begin at the start.
  const bool unchanged = before && before == after && after->size == length;
  return FileDigest{finish(context.get()), length, unchanged ? after : std::nullopt};
}

}  // namespace meeting_storage::digest
