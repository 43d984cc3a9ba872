#pragma once

#include "testing/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Release material for update tests: a minisign key pair made for this run only (the secret key
// lives in a temporary folder that is removed afterwards), signatures made with `minisign -S`, and
// .tar.gz archives.
namespace fakes::update_feed {

class ReleaseKeys {
 public:
  ReleaseKeys();  // runs `minisign -G`; throws when it fails

  // The public-key file's text, and its Base64 as the application configuration holds it.
  const std::string& public_key_file() const { return public_key_; }
  std::string public_key_base64() const;

  // The .minisig text of `minisign -S` over the bytes with this trusted comment; prehashed unless
  // legacy.
  std::string sign(std::string_view bytes, std::string_view trusted_comment = "zemly test release",
                   bool legacy = false) const;

 private:
  zemly::testing::TempDir folder_{"zemly-keys"};
  std::string public_key_;
};

struct ArchiveFile {
  std::string name;
  std::string content;
};

// A gzip-compressed tar of executable files.
std::string make_tar_gz(const std::vector<ArchiveFile>& files);

// Standard Base64.
std::string base64(std::string_view bytes);

}  // namespace fakes::update_feed
