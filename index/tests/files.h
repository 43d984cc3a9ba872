/*
 * Moves fixture bytes to and from disk unchanged: binary mode leaves line ends alone, and lengths
 * come from the view, so NULs survive.
 */
#pragma once

// Whole-file reads and writes for the tests' fixtures.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testing_support {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void append_file(const std::filesystem::path& path, std::string_view bytes) {
  // Creates a missing file but, unlike write_file, no parent folders, so the folder must exist
  // already.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
