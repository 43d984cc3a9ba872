#pragma once

// The whole-file check of the index database. With the full-text indexes it reads every page of
// the file, which takes minutes on a year of meetings, so it runs once after start on a thread and
// a read connection of its own: scans, searches and `status` never wait for it.

#include <atomic>
#include <functional>
#include <thread>

#include "index/store.h"

namespace check {

class Background {
 public:
  Background() = default;
  ~Background() { stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Checks the file through `reader` on a new thread; calls `on_end` there once the reader is
  // closed, with true when the file is damaged. A check that fails for another reason is logged.
  void start(store::Reader reader, std::function<void(bool damaged)> on_end);

  // Interrupts a check still running and waits until its connection is closed, so the database
  // files can be re-created. Nothing is reported for a stopped check.
  void stop();

 private:
  void body(store::Reader reader, const std::function<void(bool)>& on_end);

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace check
