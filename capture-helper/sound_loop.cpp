#include "capture-helper/sound_loop.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <pulse/rtclock.h>
#include <pulse/timeval.h>

using capture_helper::sound_loop::SoundLoop;

// The three kinds of watch libpulse asks a main loop for. A freed watch is only marked dead: a callback
// may free watches (its own included) while the loop walks them, so they are deleted between iterations.
struct pa_io_event {
  SoundLoop::Watches* owner;
  int fd;
  pa_io_event_flags_t events;
  pa_io_event_cb_t callback;
  void* userdata;
  pa_io_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct pa_time_event {
  SoundLoop::Watches* owner;
  bool enabled;
  pa_usec_t at;  // on the monotonic clock
  pa_time_event_cb_t callback;
  void* userdata;
  pa_time_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

struct pa_defer_event {
  SoundLoop::Watches* owner;
  bool enabled;
  pa_defer_event_cb_t callback;
  void* userdata;
  pa_defer_event_destroy_cb_t destroy = nullptr;
  bool dead = false;
};

namespace capture_helper::sound_loop {
namespace {

// libpulse marks a time on the monotonic clock with this bit in tv_usec (a real tv_usec stays below
// 2^20); any other time is on the wall clock.
constexpr long kMonotonicBit = 1L << 30;

pa_usec_t monotonic_usec(const timeval& tv) {
  if ((tv.tv_usec & kMonotonicBit) != 0) {
    timeval plain = tv;
    plain.tv_usec &= ~kMonotonicBit;
    return pa_timeval_load(&plain);
  }
  timeval wall{};
  gettimeofday(&wall, nullptr);
  const pa_usec_t now = pa_rtclock_now();
  const pa_usec_t at = pa_timeval_load(&tv);
  const pa_usec_t wall_now = pa_timeval_load(&wall);
  return at >= wall_now ? now + (at - wall_now) : now - std::min(now, wall_now - at);
}

timeval monotonic_timeval(pa_usec_t at) {
  timeval tv{};
  pa_timeval_store(&tv, at);
  tv.tv_usec |= kMonotonicBit;
  return tv;
}

short to_poll(pa_io_event_flags_t flags) {
  return static_cast<short>(((flags & PA_IO_EVENT_INPUT) != 0 ? POLLIN : 0) |
                            ((flags & PA_IO_EVENT_OUTPUT) != 0 ? POLLOUT : 0) |
                            ((flags & PA_IO_EVENT_ERROR) != 0 ? POLLERR : 0) |
                            ((flags & PA_IO_EVENT_HANGUP) != 0 ? POLLHUP : 0));
}

pa_io_event_flags_t from_poll(short revents) {
  return static_cast<pa_io_event_flags_t>(((revents & POLLIN) != 0 ? PA_IO_EVENT_INPUT : 0) |
                                          ((revents & POLLOUT) != 0 ? PA_IO_EVENT_OUTPUT : 0) |
                                          ((revents & POLLERR) != 0 ? PA_IO_EVENT_ERROR : 0) |
                                          ((revents & POLLHUP) != 0 ? PA_IO_EVENT_HANGUP : 0));
}

// Notices when the server sends small packets in quick succession (a player with a short buffer keeps the
// sink rendering in steps of a few milliseconds, and its monitor hands on each step). A wake-up that finds
// the server's data sooner than `span` after the last one that did keeps the server's sockets out of the
// loop's sleeps until `span` after that last one; while such a sleep ends with data waiting, the next one
// leaves them out for another `span`. Whatever came in meanwhile is taken in one go: one wake-up per span
// instead of one per packet. Packets at least a span apart never wait, and a sleep that finds nothing
// waiting at its end ends the gathering.
class Gathering {
 public:
  explicit Gathering(pa_usec_t span) : span_(span) {}

  // Whether a sleep from `now` leaves the server's sockets out, and until when.
  bool leaves_out(pa_usec_t now) const { return now < until_; }
  pa_usec_t until() const { return until_; }

  // After the sleep that ended at `woke_at` (which left the sockets out or not): whether the server's
  // data was waiting when it ended.
  void woke(pa_usec_t woke_at, bool left_out, bool found_data) {
    if (!found_data) return;
    if (left_out) {
      until_ = woke_at + span_;
    } else if (woke_at - last_data_ < span_) {
      until_ = last_data_ + span_;
    }
    last_data_ = woke_at;
  }

 private:
  pa_usec_t span_;
  pa_usec_t last_data_ = 0;  // when a wake-up last found the server's data
  pa_usec_t until_ = 0;
};

int milliseconds_until(pa_usec_t at, pa_usec_t now) {
  // Rounded up: waking before the time only to wait again would cost a wake-up for nothing.
  return static_cast<int>(at <= now ? 0 : std::min<pa_usec_t>((at - now + 999) / 1000, 60'000));
}

}  // namespace

struct SoundLoop::Watches {
  std::vector<std::unique_ptr<pa_io_event>> io;
  std::vector<std::unique_ptr<pa_time_event>> times;
  std::vector<std::unique_ptr<pa_defer_event>> defers;
  bool quit = false;
  pa_mainloop_api* api = nullptr;

  // Deletes the dead watches, telling their owners through the destroy callbacks.
  void sweep() {
    auto drop = [this](auto& list) {
      std::erase_if(list, [this](const auto& watch) {
        if (!watch->dead) return false;
        if (watch->destroy != nullptr) watch->destroy(api, watch.get(), watch->userdata);
        return true;
      });
    };
    drop(io);
    drop(times);
    drop(defers);
  }

  void kill_all() {
    for (auto& watch : io) watch->dead = true;
    for (auto& watch : times) watch->dead = true;
    for (auto& watch : defers) watch->dead = true;
    sweep();
  }
};

namespace {

SoundLoop::Watches& watches_of(pa_mainloop_api* api) { return *static_cast<SoundLoop::Watches*>(api->userdata); }

pa_io_event* io_new(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t callback, void* userdata) {
  auto& watches = watches_of(api);
  watches.io.push_back(std::make_unique<pa_io_event>(pa_io_event{&watches, fd, events, callback, userdata}));
  return watches.io.back().get();
}
void io_enable(pa_io_event* event, pa_io_event_flags_t events) { event->events = events; }
void io_free(pa_io_event* event) { event->dead = true; }
void io_set_destroy(pa_io_event* event, pa_io_event_destroy_cb_t destroy) { event->destroy = destroy; }

pa_time_event* time_new(pa_mainloop_api* api, const timeval* tv, pa_time_event_cb_t callback, void* userdata) {
  auto& watches = watches_of(api);
  const pa_usec_t at = tv != nullptr ? monotonic_usec(*tv) : 0;
  watches.times.push_back(
      std::make_unique<pa_time_event>(pa_time_event{&watches, tv != nullptr, at, callback, userdata}));
  return watches.times.back().get();
}
void time_restart(pa_time_event* event, const timeval* tv) {
  event->enabled = tv != nullptr;
  if (tv != nullptr) event->at = monotonic_usec(*tv);
}
void time_free(pa_time_event* event) { event->dead = true; }
void time_set_destroy(pa_time_event* event, pa_time_event_destroy_cb_t destroy) { event->destroy = destroy; }

pa_defer_event* defer_new(pa_mainloop_api* api, pa_defer_event_cb_t callback, void* userdata) {
  auto& watches = watches_of(api);
  watches.defers.push_back(std::make_unique<pa_defer_event>(pa_defer_event{&watches, true, callback, userdata}));
  return watches.defers.back().get();
}
void defer_enable(pa_defer_event* event, int enabled) { event->enabled = enabled != 0; }
void defer_free(pa_defer_event* event) { event->dead = true; }
void defer_set_destroy(pa_defer_event* event, pa_defer_event_destroy_cb_t destroy) { event->destroy = destroy; }

void quit(pa_mainloop_api* api, int) { watches_of(api).quit = true; }

}  // namespace

std::unique_ptr<SoundLoop> SoundLoop::create() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SoundLoop>(new SoundLoop(fd));
}

SoundLoop::SoundLoop(int wake_fd) : wake_fd_(wake_fd), watches_(std::make_unique<Watches>()) {
  watches_->api = &api_;
  api_ = pa_mainloop_api{watches_.get(), io_new,    io_enable,    io_free,    io_set_destroy,    time_new,
                         time_restart,   time_free, time_set_destroy, defer_new, defer_enable, defer_free,
                         defer_set_destroy, quit};
}

SoundLoop::~SoundLoop() {
  if (thread_.joinable()) {
    lock();
    watches_->quit = true;
    unlock();
    thread_.join();
  }
  watches_->kill_all();
  close(wake_fd_);
}

void SoundLoop::start(std::string name, pa_usec_t gather, std::function<void()> before_sleep) {
  thread_ = std::thread([this, name = std::move(name), gather, before_sleep = std::move(before_sleep)] {
    pthread_setname_np(pthread_self(), name.c_str());
    run(gather, before_sleep);
  });
}

void SoundLoop::run(pa_usec_t gather, const std::function<void()>& before_sleep) {
  const std::lock_guard guard(mutex_);
  Watches& w = *watches_;
  std::vector<pollfd> fds;
  std::vector<pa_io_event*> polled;
  Gathering gathering(gather);
  // Set by a sleep, for the pass that looks at what it woke to. (A flag beside the time rather than an
  // optional: g++ 12 warns that the optional's value may be read uninitialized.)
  bool slept = false;
  pa_usec_t woke_at = 0;
  bool woke_left_out = false;
  while (!w.quit) {
    w.sweep();
    // Deferred work runs first and alone, as in libpulse's own loop.
    if (std::any_of(w.defers.begin(), w.defers.end(), [](const auto& d) { return d->enabled && !d->dead; })) {
      for (std::size_t i = 0; i < w.defers.size(); ++i) {
        pa_defer_event* defer = w.defers[i].get();
        if (defer->enabled && !defer->dead) defer->callback(&api_, defer, defer->userdata);
      }
      continue;
    }

    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    polled.assign(1, nullptr);
    for (const auto& io : w.io) {
      if (io->dead) continue;
      fds.push_back(pollfd{io->fd, to_poll(io->events), 0});
      polled.push_back(io.get());
    }
    int timeout = -1;
    const pa_usec_t now = pa_rtclock_now();
    for (const auto& time : w.times) {
      if (!time->enabled || time->dead) continue;
      const int ms = milliseconds_until(time->at, now);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }

    int ready = poll(fds.data(), fds.size(), 0);
    if (ready == 0 && timeout != 0) {
      if (before_sleep) before_sleep();
      const bool left_out = gathering.leaves_out(now);
      if (left_out) {
        const int ms = milliseconds_until(gathering.until(), now);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      mutex_.unlock();
      ready = poll(fds.data(), left_out ? 1 : fds.size(), timeout);
      mutex_.lock();
      slept = true;
      woke_at = pa_rtclock_now();
      woke_left_out = left_out;
      // The server's sockets were not watched: the next pass looks at them along with everything else.
      if (left_out) continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read_bytes = read(wake_fd_, &count, sizeof count);
    }

    const pa_usec_t due = pa_rtclock_now();
    for (std::size_t i = 0; i < w.times.size(); ++i) {
      pa_time_event* time = w.times[i].get();
      if (!time->enabled || time->dead || time->at > due) continue;
      time->enabled = false;
      const timeval tv = monotonic_timeval(time->at);
      time->callback(&api_, time, &tv, time->userdata);
    }
    bool data = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      pa_io_event* io = polled[i];
      if (fds[i].revents == 0 || io->dead) continue;
      data = data || (fds[i].revents & POLLIN) != 0;
      io->callback(&api_, io, io->fd, from_poll(fds[i].revents), io->userdata);
    }
    if (slept) {
      gathering.woke(woke_at, woke_left_out, data);
      slept = false;
    }
  }
}

void SoundLoop::wake() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
}

void SoundLoop::lock() { mutex_.lock(); }

void SoundLoop::unlock() {
  mutex_.unlock();
  wake();
}

void SoundLoop::wait() {
  wake();
  signalled_.wait(mutex_);
}

void SoundLoop::signal() { signalled_.notify_all(); }

}  // namespace capture_helper::sound_loop
