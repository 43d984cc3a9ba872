#pragma once

#include "common/process.h"
#include "common/result.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

// The capture helper run as a child of the application: started from the application's own folder,
// its PCM handed over through a bounded queue, its status lines to a callback, and stopped by closing
// its input, then by signals.
namespace capture_core::sidecar {

// The helper beside the application's own program; empty when that program's path cannot be read.
std::filesystem::path sidecar_path();

// A flag shared by the connection's owner and its relay; cancelling wakes whoever waits on it.
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Runs `wake` at every cancel from now on (at once when already cancelled); one waker at a time.
  void on_cancel(std::function<void()> wake);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
};

// What a wait on the queue ended with.
struct Closed {};
struct Cancelled {};
using Next = std::variant<std::string, Closed, Cancelled>;

// PCM chunks between the helper's output reader and the relay: at most `capacity` waiting; a chunk
// offered to a full or closed queue is dropped, so the reader never waits for the relay.
class ChunkQueue {
 public:
  explicit ChunkQueue(std::size_t capacity) : capacity_(capacity) {}

  // False when the chunk was dropped.
  bool offer(std::string chunk);
  // The bytes of every chunk dropped because the queue was full.
  std::size_t dropped_bytes() const;
  // The reader has ended: no more chunks come.
  void close();
  // The next chunk, or Closed once the queue is closed and empty, or Cancelled once the token is;
  // whichever comes first.
  Next next(const CancelToken& token);
  // Wakes a waiting next() so it looks at its token again.
  void wake();

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> chunks_;
  std::size_t dropped_bytes_ = 0;
  bool closed_ = false;
};

// Receives each status line of the helper that is worth passing on, on the error reader's thread.
using StatusCallback = std::function<void(const std::string& line)>;

// The running helper. Its input stays open for the whole run: closing it is the stop request.
class SidecarHandle {
 public:
  SidecarHandle(common::process::Child child, std::thread out_reader, std::thread err_reader);
  SidecarHandle(const SidecarHandle&) = delete;
  SidecarHandle& operator=(const SidecarHandle&) = delete;
  ~SidecarHandle() { kill(); }

  pid_t pid() const { return child_.pid; }

  // Closes the helper's input and gives it 1 s to end, then sends SIGTERM and gives it 0.5 s more,
  // then kills it; it is reaped in every case and the readers are joined. Its exit status when it
  // ended by itself with one; none when a signal ended it. Runs once; later calls answer none.
  std::optional<int> kill();

 private:
  common::process::Child child_;
  std::thread out_reader_;
  std::thread err_reader_;
  bool stopped_ = false;
};

// Starts `program` with its three streams piped, writes `options` and "\n" to its input, and starts
// the readers: the output's reads go to the queue as chunks of whole frames of `frame_bytes` (the bytes
// of a frame a read cut wait for the next read), and the error stream's lines to `status`, except blank lines, lines that are not
// UTF-8 and level lines. When the options cannot be written the helper is killed and reaped.
common::Result<std::unique_ptr<SidecarHandle>, std::error_code> spawn(const std::filesystem::path& program, const std::string& options,
                                                                      std::shared_ptr<ChunkQueue> queue,
                                                                      StatusCallback status, std::size_t frame_bytes);

}  // namespace capture_core::sidecar
