#pragma once

#include "common/result.h"

#include <filesystem>
#include <span>
#include <string_view>

// Replacing setup files whole, all of them or none: a reader sees the old file or the complete new
// one, never a part, and a save that fails leaves every file as it was.
namespace setup_import::files {

struct Named {
  std::string_view name;
  std::string_view bytes;
};

// Whether write_all could replace the named files in the folder, judged from what is there now
// (nothing is written): the folder exists or can be made, no name is a folder, and the folder that
// holds each file (where a link leads, for a link) takes new files. The texts are write_all's.
common::Result<void> writable(const std::filesystem::path& folder, std::span<const std::string_view> names);

// Makes the folder with its parents (mode 0777 before the umask; "The app-data folder cannot be
// created" when it cannot), then replaces the files in the given order. Each is written to
// "." + name + ".tmp" beside it (created anew with permissions 0600, kept after the rename) and
// flushed to stable storage before the first one is renamed into place; a file that is a link is
// replaced where the link leads, and the link stays. When one cannot be replaced, the ones replaced
// before it are put back, and the answer is its name + ": cannot be saved".
common::Result<void> write_all(const std::filesystem::path& folder, std::span<const Named> files);

// write_all of "ai.json" alone.
common::Result<void> write_ai_file(const std::filesystem::path& folder, std::string_view text);

}  // namespace setup_import::files
