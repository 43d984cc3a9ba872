#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/mainloop-api.h>
#include <pulse/sample.h>

// The sound backend's libpulse main loop, on a thread of its own and used like libpulse's threaded main
// loop: other threads lock it around their libpulse calls and wait on it for answers.
//
// It exists for its cost. libpulse's own loops write to a wake-up pipe at every change of a watch, even
// one made on the loop's own thread, and read it back before the next poll: about half of the system
// calls made for each packet the server sends. Here only another thread's unlock or wait wakes the loop.
// It also tells its owner when it is about to sleep, so that the samples of the packets that came in one
// go can be handed on in one write.
namespace capture_helper::sound_loop {

class SoundLoop {
 public:
  // Fails (nullptr) when its wake-up descriptor cannot be made.
  static std::unique_ptr<SoundLoop> create();
  // Stops and joins the thread, then frees the watches libpulse left behind.
  ~SoundLoop();
  SoundLoop(const SoundLoop&) = delete;
  SoundLoop& operator=(const SoundLoop&) = delete;

  pa_mainloop_api* api() { return &api_; }
  // Runs the loop on a thread of this name; `before_sleep` runs on it, with the lock held, whenever
  // nothing is ready and it is about to wait. When the server's data comes sooner than `gather` after
  // the last, the loop leaves the server unwatched for the rest of `gather` and takes what came meanwhile
  // in one go: data may wait up to `gather`, and the loop wakes about once per `gather` at most for it.
  void start(std::string name, pa_usec_t gather, std::function<void()> before_sleep);

  // From any thread but the loop's: libpulse's callbacks run only while nobody else holds the lock.
  void lock();
  // Releases the lock and wakes the loop, which then sees whatever the holder asked of libpulse.
  void unlock();
  // With the lock held: wakes the loop and releases the lock until signal() is called, then takes it.
  void wait();
  // From the loop's callbacks: wakes every waiter.
  void signal();

  struct Watches;

 private:
  explicit SoundLoop(int wake_fd);
  void run(pa_usec_t gather, const std::function<void()>& before_sleep);
  void wake() const;

  pa_mainloop_api api_{};
  int wake_fd_;
  std::unique_ptr<Watches> watches_;  // guarded by mutex_
  std::mutex mutex_;                  // held by the loop's thread except while it sleeps
  std::condition_variable_any signalled_;
  std::thread thread_;
};

}  // namespace capture_helper::sound_loop
