#pragma once

#include "common/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// Replacing a setup file whole: a reader sees the old file or the complete new one, never a part.
namespace setup_import::files {

// Writes the bytes to "." + name + ".tmp" beside the target (a stale one is deleted first; created
// anew with permissions 0600, kept after the rename), flushes it to stable storage, renames it onto
// the target and flushes the folder. On failure the temporary file is gone and the target is as it was.
common::Result<void, std::error_code> write_one(const std::filesystem::path& folder, std::string_view name,
                                                std::string_view bytes);

// Makes the folder with its parents; "The app-data folder cannot be created" when it cannot.
common::Result<void> make_folder(const std::filesystem::path& folder);

// make_folder, then write_one of "ai.json": "ai.json: cannot be saved" when that fails.
common::Result<void> write_ai_file(const std::filesystem::path& folder, std::string_view text);

}  // namespace setup_import::files
