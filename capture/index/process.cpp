/*
 * Adapts the common process wrapper to the child interface that the supervisor works with, so that
 * the supervisor depends only on the interface. The spawner starts the program and hands the
 * running process over inside a ProcessChild.
 */
#include "capture/index/process.h"

namespace capture::index::process {
namespace {

using common::process::Fd;

// An empty descriptor gives nothing. Otherwise ownership passes to the caller, which lets the
// supervisor close the program's input while it still holds the process.
std::optional<Fd> take(Fd& fd) {
  if (!fd) return std::nullopt;
  return std::move(fd);
}

class ProcessChild final : public child::Child {
 public:
  explicit ProcessChild(common::process::Child process) : process_(std::move(process)) {}
  std::optional<Fd> take_stdin() override { return take(process_.in); }
  std::optional<Fd> take_stdout() override { return take(process_.out); }
  std::optional<Fd> take_stderr() override { return take(process_.err); }
  child::WaitResult try_wait() override { return process_.try_wait(); }
  std::error_code kill() override { return process_.kill(); }

 private:
  common::process::Child process_;
};

}  // namespace

common::Result<std::unique_ptr<child::Child>, std::error_code> ProcessSpawner::spawn(
    const std::filesystem::path& program, const std::vector<std::string>& args) {
  using common::process::Stream;
  auto started = common::process::spawn(program, args, {Stream::Pipe, Stream::Pipe, Stream::Pipe});
  if (!started) return common::err(started.error());
  return std::unique_ptr<child::Child>(std::make_unique<ProcessChild>(std::move(started).value()));
}

}  // namespace capture::index::process
