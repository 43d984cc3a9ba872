/*
 * Starts detection at launch, runs its polling thread and ends it with the main window. The state
 * is shared by the thread, the card page's listeners and the window events, so it is filled in
 * before the first two exist.
 */
#include "capture/detect/detect.h"

#include "capture/detect/app_host.h"
#include "capture/detect/service.h"
#include "capture/detect/state.h"
#include "capture/detect_card/detect_card.h"

#include "capture-core/meeting_detect/pulse_mic_users.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace detect {
namespace {

using namespace std::chrono_literals;

std::int64_t now_unix() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0 instead of a negative time.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The "meeting-detect" thread: a poll a second until detection ends. It holds the state, which lives as
// long as the process.
void run_poller(DetectState& state) {
  // Linux allows 15 characters for a thread name; this one has 14.
  pthread_setname_np(pthread_self(), "meeting-detect");
  capture_core::meeting_detect::pulse::PulseMicUsers users(getpid());
  // Lives outside the loop because poll() has to remember across calls whether any read has
  // succeeded.
  bool read_before = false;
  do {
    std::this_thread::sleep_for(1s);
  } while (service::poll(state, users, std::chrono::steady_clock::now(), now_unix(), read_before));
}

}  // namespace

common::Result<void> start(const webshell::App& app, std::function<void(webshell::App)> show_main) {
  DetectState& state = app.state<DetectState>();
  auto host = std::make_shared<AppHost>(app, std::move(show_main));
  service::load_settings(state, host->stored_settings(), getpid());
  // Set before the listeners and the thread, as the service uses the host without checking for
  // null.
  state.host = std::move(host);
  if (!state.calendar) state.calendar = std::make_shared<NoCalendar>();

  if (auto created = detect_card::create(app); !created) {
    std::fprintf(stderr, "meeting detection: the card window could not be created: %s\n", created.error().c_str());
    // Reported as success, but with neither listeners nor a thread, and the settings view shows
    // detection as unsupported.
    state.supported = false;
    return {};
  }
  for (const char* event : {"detect:ready", "detect:start", "detect:not-now", "detect:closed", "detect:mute"}) {
    app.listen(event, [&state](const webshell::Event& e) { service::on_card_event(state, e.name, e.payload); });
  }
  try {
    std::thread(run_poller, std::ref(state)).detach();
  } catch (const std::system_error&) {
    return common::err("spawn the meeting-detect thread");
  }
  return {};
}

void on_window_event(const webshell::App& app, webshell::WindowEvent& event) {
  using Kind = webshell::WindowEvent::Kind;
  if (event.window == "main" && event.kind == Kind::Destroyed) {
    // The polling thread sees this at its next poll and ends.
    app.state<DetectState>().supported = false;
    if (app.has_window("detect")) app.destroy_window("detect");
  } else if (event.window == "detect" && event.kind == Kind::CloseRequested) {
    event.prevent_close = true;
  }
}

}  // namespace detect
