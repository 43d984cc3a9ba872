/*
 * Feeds the two standard-input readers through real pipes, then reads the same descriptor directly
 * to see what each left behind.
 */
#include "capture-helper/stdio.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <unistd.h>

namespace capture_helper::stdio {
namespace {

// A pipe holding `input`, its write end closed: what the helper's standard input looks like.
struct FedPipe {
  int read_end = -1;
  // A pipe's buffer is limited, so a large input written in the constructor would block before the
  // test could read.
  std::thread writer;

  explicit FedPipe(std::string input) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    writer = std::thread([fd = fds[1], input = std::move(input)] {
      write_all(fd, std::as_bytes(std::span(input)));
      close(fd);
    });
  }
  ~FedPipe() {
    // Joining first keeps a reader open until the last write; a test must drain enough for the
    // writer to finish.
    writer.join();
    close(read_end);
  }
};

TEST(ReadFirstLine, TakesOneLineAndLeavesTheRest) {
  struct Case {
    std::string input;
    std::string line;
    std::string rest;
  };
  // One character over the limit: the line comes back empty but is consumed through its newline,
  // leaving "after".
  const std::string too_long(kMaxLine + 1, 'x');
  const std::vector<Case> cases = {
      {"{\"includeMic\":false}\nmore", "{\"includeMic\":false}", "more"},
      {"\n", "", ""},
      {"", "", ""},
      {"no newline", "no newline", ""},
      {too_long + "\nafter", "", "after"},
      {std::string(kMaxLine, 'y') + "\n", std::string(kMaxLine, 'y'), ""},
  };
  for (const auto& c : cases) {
    FedPipe pipe(c.input);
    EXPECT_EQ(read_first_line(pipe.read_end), c.line) << c.input.substr(0, 40);
    // One byte of extra room makes a surplus byte show as a mismatch.
    std::string rest(c.rest.size() + 1, '\0');
    const ssize_t n = read(pipe.read_end, rest.data(), rest.size());
    EXPECT_EQ(rest.substr(0, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), c.rest);
  }
}

TEST(DiscardUntilEof, ReturnsAtEndOfInput) {
  FedPipe pipe(std::string(100000, 'z'));
  discard_until_eof(pipe.read_end);
  char byte = 0;
  EXPECT_EQ(read(pipe.read_end, &byte, 1), 0);
}

}  // namespace
}  // namespace capture_helper::stdio
