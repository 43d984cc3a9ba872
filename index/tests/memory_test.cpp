#include "index/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

long minor_faults_of_this_thread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// Makes `count` blocks of `size` bytes, writes a byte in each of their pages and frees them all;
// answers the page faults that took.
long fill_and_free(std::size_t count, std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const long before = minor_faults_of_this_thread();
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    volatile char* block = blocks.back().get();  // volatile: the writes are the point
    for (std::size_t at = 0; at < size; at += page) block[at] = 1;
  }
  return minor_faults_of_this_thread() - before;
}

// A second search of the same shape finds its memory where the first left it: the second round of
// the same blocks faults in (almost) none of its pages, whether the blocks are over the size the C
// library would map on their own or their sum is over what it would keep by default, and on the
// main thread as on another (searches run on a thread of their own, with a heap of its own).
TEST(Memory, FreedMemoryServesTheNextSearch) {
  memory::keep_freed_memory();
  struct Case {
    std::string name;
    std::size_t count;
    std::size_t size;
    bool own_thread;
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::vector<Case> cases = {
      {"one block of 48 MiB", 1, 48 * kMiB, false},
      {"one block of 48 MiB on a thread", 1, 48 * kMiB, true},
      {"one block of 160 MiB", 1, 160 * kMiB, false},
      {"one block of 160 MiB on a thread", 1, 160 * kMiB, true},
      {"25 blocks of 8 MiB", 25, 8 * kMiB, false},
      {"25 blocks of 8 MiB on a thread", 25, 8 * kMiB, true},
  };
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const Case& c : cases) {
    long second = 0;
    const auto rounds = [&] {
      fill_and_free(c.count, c.size);
      second = fill_and_free(c.count, c.size);
    };
    if (c.own_thread) {
      std::thread(rounds).join();
    } else {
      rounds();
    }
    const auto pages = static_cast<long>(c.count * c.size / page);
    EXPECT_LT(second, pages / 100) << c.name << ": faults in the second round, of " << pages << " pages";
  }
}

}  // namespace
