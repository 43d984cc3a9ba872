#pragma once

#include <filesystem>
#include <string_view>

namespace zemly::testing {

// A fresh folder for one test under the system's temporary folder, removed with everything in it
// when the object goes.
class TempDir {
 public:
  // The folder's name starts with `prefix`; a failure to make it throws.
  explicit TempDir(std::string_view prefix = "zemly-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace zemly::testing
