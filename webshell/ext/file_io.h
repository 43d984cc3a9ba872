#pragma once

#include "webshell/ext/expected.h"

#include <filesystem>
#include <string>
#include <string_view>

// Whole-file reads and writes on file descriptors, with failures as "<path>: <system error>".
namespace webshell::ext::file_io {

Expected<Done> write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

Expected<std::string> read_all(const std::filesystem::path& path);

// Replaces the file: a temporary file beside it ("." + name + ".tmp"), synced, renamed over it,
// then the folder synced. Creates the folder when missing.
Expected<Done> write_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace webshell::ext::file_io
