#pragma once

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// MD5 digests as storage wants them: standard Base64 with padding (24 characters).
namespace meeting_storage::digest {

std::string md5_base64(std::string_view bytes);

struct FileDigest {
  std::string md5;
  std::uint64_t length = 0;
};

// The Base64 MD5 and byte length of a file, read in blocks of 64 KiB; an open or read error is the
// error's text.
common::Result<FileDigest, std::string> md5_and_len(const std::filesystem::path& path);

}  // namespace meeting_storage::digest
