#include "capture-core/sidecar/sidecar.h"

#include "common/text.h"

#include <algorithm>
#include <csignal>
#include <chrono>

namespace capture_core::sidecar {
namespace {

using namespace std::chrono_literals;
using common::process::Child;
using common::process::Exited;
using common::process::Fd;
using common::process::Running;

constexpr std::size_t kReadSize = 8192;
constexpr int kChecksAfterEof = 100;
constexpr int kChecksAfterTerm = 50;
constexpr auto kCheckPause = 10ms;

// Reads the helper's output until it ends, offering chunks of whole frames: a read can end inside a
// frame, and its last bytes then wait for the next read. A chunk dropped is then whole frames too, so
// what follows it keeps its channels.
void read_output(Fd fd, std::shared_ptr<ChunkQueue> queue, std::size_t frame_bytes) {
  std::string buffer(kReadSize, '\0');
  std::size_t carried = 0;
  for (;;) {
    const auto got = common::process::read_some(fd, buffer.data() + carried, kReadSize - carried);
    if (got <= 0) break;
    const std::size_t have = carried + static_cast<std::size_t>(got);
    const std::size_t whole = have - have % frame_bytes;
    if (whole > 0) queue->offer(buffer.substr(0, whole));
    carried = have - whole;
    if (carried) buffer.replace(0, carried, buffer, whole, carried);
  }
  queue->close();
}

bool is_level_line(std::string_view line) { return line.find("\"levels\"") != std::string_view::npos; }

// Hands one status line on unless it is blank or a level report. False when the line is not UTF-8:
// the reading stops there.
bool pass_line(std::string_view line, const StatusCallback& status) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!common::text::is_utf8(line)) return false;
  if (!common::text::trim(line).empty() && !is_level_line(line)) status(std::string(line));
  return true;
}

// Reads the helper's status lines until its error stream ends, or up to a line that is not UTF-8.
void read_errors(Fd fd, StatusCallback status) {
  std::string buffer(kReadSize, '\0');
  std::string line;
  for (;;) {
    const auto got = common::process::read_some(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    std::string_view rest(buffer.data(), static_cast<std::size_t>(got));
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      line.append(rest.substr(0, end));
      if (!pass_line(line, status)) return;
      line.clear();
      rest.remove_prefix(end + 1);
    }
    line.append(rest);
  }
  // The stream's last line counts even without its line feed.
  if (!line.empty()) pass_line(line, status);
}

// Waits up to `checks` pauses for the child to end: its status, an error, or Running.
common::process::WaitResult wait_a_while(const Child& child, int checks) {
  for (int i = 0; i < checks; ++i) {
    auto result = child.try_wait();
    if (!std::holds_alternative<Running>(result)) return result;
    std::this_thread::sleep_for(kCheckPause);
  }
  return Running{};
}

std::optional<int> status_of(const common::process::WaitResult& result) {
  const auto* exited = std::get_if<Exited>(&result);
  if (!exited || exited->code < 0) return std::nullopt;
  return exited->code;
}

}  // namespace

std::filesystem::path sidecar_path() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return self.parent_path() / "zemly-capture-helper";
}

void CancelToken::cancel() {
  cancelled_.store(true);
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

void CancelToken::on_cancel(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
  if (cancelled_.load() && wake_) wake_();
}

bool ChunkQueue::offer(std::string chunk) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (chunks_.size() >= capacity_) {
      dropped_bytes_ += chunk.size();
      return false;
    }
    chunks_.push_back(std::move(chunk));
  }
  changed_.notify_all();
  return true;
}

void ChunkQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void ChunkQueue::wake() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

Next ChunkQueue::next(const CancelToken& token) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return token.cancelled() || !chunks_.empty() || closed_; });
  if (token.cancelled()) return Cancelled{};
  if (chunks_.empty()) return Closed{};
  std::string chunk = std::move(chunks_.front());
  chunks_.pop_front();
  return chunk;
}

std::size_t ChunkQueue::dropped_bytes() const {
  std::lock_guard lock(mutex_);
  return dropped_bytes_;
}

SidecarHandle::SidecarHandle(Child child, std::thread out_reader, std::thread err_reader)
    : child_(std::move(child)), out_reader_(std::move(out_reader)), err_reader_(std::move(err_reader)) {}

std::optional<int> SidecarHandle::kill() {
  if (stopped_) return std::nullopt;
  stopped_ = true;
  child_.in.reset();
  auto result = wait_a_while(child_, kChecksAfterEof);
  if (!std::holds_alternative<Exited>(result)) {
    ::kill(child_.pid, SIGTERM);
    result = wait_a_while(child_, kChecksAfterTerm);
  }
  if (!std::holds_alternative<Exited>(result)) {
    child_.kill();
    result = child_.wait();
  }
  // The helper is gone, so its streams end and the readers with them.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return status_of(result);
}

common::Result<std::unique_ptr<SidecarHandle>, std::error_code> spawn(const std::filesystem::path& program,
                                                                      const std::string& options,
                                                                      std::shared_ptr<ChunkQueue> queue,
                                                                      StatusCallback status, std::size_t frame_bytes) {
  using common::process::Stream;
  auto started = common::process::spawn(program, {}, {Stream::Pipe, Stream::Pipe, Stream::Pipe});
  if (!started) return common::err(started.error());
  Child child = std::move(*started);
  if (const auto error = common::process::write_all(child.in, options + "\n")) {
    // A helper that cannot take its options is of no use: end it now rather than leave it running.
    child.kill();
    child.wait();
    return common::err(error);
  }
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread(read_output, std::move(child.out), std::move(queue), std::max<std::size_t>(frame_bytes, 1));
    err_reader = std::thread(read_errors, std::move(child.err), std::move(status));
  } catch (const std::system_error& failure) {
    // Without both readers the helper would block on a full pipe: stop it (the handle does) and say why.
    SidecarHandle(std::move(child), std::move(out_reader), std::move(err_reader));
    return common::err(failure.code());
  }
  return std::make_unique<SidecarHandle>(std::move(child), std::move(out_reader), std::move(err_reader));
}

}  // namespace capture_core::sidecar
