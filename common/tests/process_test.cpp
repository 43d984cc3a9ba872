/*
 * Runs real programs through spawn() to check the pipes, inherited descriptors, exit codes,
 * killing and a missing program. It needs /bin/sh, /bin/sleep and a mounted /proc.
 */
#include "common/process.h"

#include <gtest/gtest.h>

#include <string>

namespace common::process {
namespace {

std::string read_all(const Fd& fd) {
  std::string text;
  char buffer[4096];
  // The loop ends when read_some() returns 0, which happens only after the child's side of the
  // pipe is closed.
  while (const auto n = read_some(fd, buffer, sizeof buffer)) {
    if (n < 0) break;
    text.append(buffer, std::size_t(n));
  }
  return text;
}

TEST(Process, PipesReachTheChildAndNoOtherDescriptorIsInherited) {
  auto unrelated = make_pipe();
  ASSERT_TRUE(unrelated);
  auto child = spawn("/bin/sh", {"-c", "read line; echo \"got $line\"; ls /proc/$$/fd >&2"},
                     {Stream::Pipe, Stream::Pipe, Stream::Pipe});
  ASSERT_TRUE(child);
  ASSERT_FALSE(write_all(child->in, "hello\n"));
  child->in.reset();
  EXPECT_EQ(read_all(child->out), "got hello\n");
  const std::string fds = read_all(child->err);
  // The shell lists its own open descriptors on its error stream, one to a line, so the parent's
  // number must not appear there.
  EXPECT_EQ(fds.find(std::to_string(unrelated->read.get()) + "\n"), std::string::npos) << fds;
  EXPECT_EQ(std::get<Exited>(child->wait()).code, 0);
}

TEST(Process, ExitCodesSignalsAndMissingPrograms) {
  auto failing = spawn("/bin/sh", {"-c", "exit 3"}, {});
  ASSERT_TRUE(failing);
  EXPECT_EQ(std::get<Exited>(failing->wait()).code, 3);

  auto sleeping = spawn("/bin/sleep", {"60"}, {});
  ASSERT_TRUE(sleeping);
  EXPECT_TRUE(std::holds_alternative<Running>(sleeping->try_wait()));
  EXPECT_FALSE(sleeping->kill());
  // SIGKILL leaves no exit status, hence -1.
  EXPECT_EQ(std::get<Exited>(sleeping->wait()).code, -1);

  // A bare name is never looked up on PATH.
  const auto missing = spawn("sh", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace common::process
