#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace zemly::testing {

// Removes a folder that processes which are just ending may still write into (the web processes
// of a program that was killed end on their own a moment later), trying again until `patience`
// has passed. The last error, or none.
inline std::error_code remove_tree(const std::filesystem::path& folder,
                                   std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::error_code error;
  for (;;) {
    std::filesystem::remove_all(folder, error);
    if (!error || std::chrono::steady_clock::now() >= deadline) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace zemly::testing
