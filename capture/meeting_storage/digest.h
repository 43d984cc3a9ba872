#pragma once

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// MD5 digests as storage wants them: standard Base64 with padding (24 characters).
namespace meeting_storage::digest {

std::string md5_base64(std::string_view bytes);
// Standard Base64 with padding of any bytes.
std::string base64(std::string_view bytes);

// What tells a file's content apart without reading it: a write changes its size or its change time.
struct Stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const Stamp&) const = default;
};

// The stamp of an open file; none when it cannot be read.
std::optional<Stamp> stamp_of(int fd);
// The stamp of the entry at `path` (a link is not followed); none when it cannot be read.
std::optional<Stamp> stamp_at(const std::filesystem::path& path);

struct FileDigest {
  std::string md5;
  std::uint64_t length = 0;
  // The file's stamp, when it was the same before and after the read: while the file still has it,
  // the digest still holds and the file need not be read again for it.
  std::optional<Stamp> stamp;
};

// The Base64 MD5 and byte length of a file, read in blocks of 64 KiB; an open or read error is the
// error's text.
common::Result<FileDigest, std::string> md5_and_len(const std::filesystem::path& path);
// The same of an open file, read from where its offset stands.
common::Result<FileDigest, std::string> md5_and_len(int fd);

}  // namespace meeting_storage::digest
