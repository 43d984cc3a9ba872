// zemly-capture-helper: captures the computer's sound (and, when asked, a microphone) and streams it as
// 24 kHz signed 16-bit mono PCM on standard output, with JSON status lines on standard error. It runs
// until standard input ends or a termination signal arrives.
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "capture-helper/events.h"
#include "capture-helper/helper.h"
#include "capture-helper/options.h"
#include "capture-helper/pulse_backend.h"
#include "capture-helper/stdio.h"

namespace {

using namespace capture_helper;

// The samples are written as they lie in memory; the stream's format is little-endian.
static_assert(std::endian::native == std::endian::little);

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  return signals;
}

// _exit, not exit: another thread may still be tearing down, and exit would run destructors under it.
[[noreturn]] void teardown_and_exit(helper::Helper& helper, int status) {
  helper.teardown();
  _exit(status);
}

}  // namespace

int main() {
  // Blocked before any thread starts, so every thread inherits the mask and only the signal thread
  // below ever takes them.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A parent that has gone away shows up as a failed write, handled below.
  std::signal(SIGPIPE, SIG_IGN);

  events::EventWriter events([](std::string_view line) { stdio::write_all(STDERR_FILENO, std::as_bytes(std::span(line))); });
  const auto options = options::parse(stdio::read_first_line(STDIN_FILENO));

  std::atomic<bool> output_closed = false;
  pulse_backend::PulseBackend backend("Zemly");
  helper::Helper helper(backend, events, [&output_closed](std::span<const std::int16_t> pcm) {
    // Nobody reads the PCM any more: stop as if asked to, through the signal thread.
    if (!stdio::write_all(STDOUT_FILENO, std::as_bytes(pcm)) && errno == EPIPE && !output_closed.exchange(true)) {
      kill(getpid(), SIGTERM);
    }
  });
  if (helper.start(options)) _exit(EXIT_FAILURE);

  std::thread([&helper, &signals] {
    pthread_setname_np(pthread_self(), "zemly.meeting.s");
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    teardown_and_exit(helper, EXIT_SUCCESS);
  }).detach();

  stdio::discard_until_eof(STDIN_FILENO);
  teardown_and_exit(helper, EXIT_SUCCESS);
}
