#include "capture-helper/level_timer.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace capture_helper::level_timer {
namespace {

timespec to_timespec(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

int make_timer(std::chrono::nanoseconds period) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::system_category(), "timerfd_create");
  const itimerspec every{.it_interval = to_timespec(period), .it_value = to_timespec(period)};
  if (timerfd_settime(fd, 0, &every, nullptr) != 0) {
    // Without its deadlines the timer would never tick: the helper would send no levels at all.
    const int error = errno;
    close(fd);
    throw std::system_error(error, std::system_category(), "timerfd_settime");
  }
  return fd;
}

}  // namespace

LevelTimer::LevelTimer(std::chrono::nanoseconds period, std::function<void()> tick)
    : fd_(make_timer(period)),
      thread_([this, tick = std::move(tick)](std::stop_token stop) { run(stop, tick); }) {}

LevelTimer::~LevelTimer() {
  thread_.request_stop();
  // A deadline already past ends the thread's wait at once.
  const itimerspec now{.it_interval = {}, .it_value = {0, 1}};
  timerfd_settime(fd_, TFD_TIMER_ABSTIME, &now, nullptr);
  thread_.join();
  close(fd_);
}

void LevelTimer::run(const std::stop_token& stop, const std::function<void()>& tick) const {
  pthread_setname_np(pthread_self(), "zemly.meeting.l");
  for (;;) {
    // How many periods ended since the last read; any number of them gives one tick.
    std::uint64_t expired = 0;
    const ssize_t n = read(fd_, &expired, sizeof expired);
    if (stop.stop_requested()) return;
    if (n == sizeof expired) {
      tick();
    } else if (errno != EINTR) {
      return;
    }
  }
}

}  // namespace capture_helper::level_timer
