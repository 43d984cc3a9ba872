/*
 * Lists the processes recording from a microphone by asking the PulseAudio server.
 * PulseMicUsers::read opens a Connection when it has none and keeps it between calls, gets the
 * recording streams and the monitor sources from it, and turns the remaining streams into MicUser
 * entries with names from /proc. Inside a Connection the reading thread starts a query and sleeps,
 * while callbacks on the loop's thread fill the containers and signal it. That shared data is
 * touched under the loop's lock, and a failed query drops the connection so that the next read
 * opens a new one.
 */
#include "capture-core/meeting_detect/pulse_mic_users.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace capture_core::meeting_detect::pulse {
namespace {

// None when the process has already ended or its name is empty.
std::optional<std::string> process_name(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!file || !std::getline(file, name) || name.empty()) return std::nullopt;
  return name;
}

// The parent of a process from /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold
// anything, parentheses included.
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // Searching from the end steps over parentheses in the name: for "42 (a) b) S 7" the rest is " S
  // 7", which gives the parent 7.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

std::optional<pid_t> pid_of(pa_proplist* properties) {
  const char* text = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), pid);
  // The whole text has to be a positive number, so "12a", "0" and "-3" all count as no pid.
  if (error != std::errc() || end != view.data() + view.size() || pid <= 0) return std::nullopt;
  return pid;
}

struct Stream {
  std::uint32_t source = PA_INVALID_INDEX;
  pid_t pid = 0;
};

}  // namespace

// A process counts as its own descendant. With ancestor 100 and a helper 120 started by 100, the
// walk goes from 120 to 100 and answers true; a process that ends during the walk gives false.
bool descends_from(pid_t pid, pid_t ancestor) {
  // A chain deeper than this is not worth following.
  for (int depth = 0; depth < 64 && pid > 0; ++depth) {
    if (pid == ancestor) return true;
    const auto parent = parent_of(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

// A context on its own threaded main loop. Every call below is made from the reading thread; the
// callbacks run on the loop's thread and wake the reader through the loop's signal.
class PulseMicUsers::Connection {
 public:
  ~Connection() {
    // The loop's thread is stopped first, so no callback runs while the context is taken down; the
    // loop is freed last because the context uses its API. Either pointer may be null when open
    // gave up early.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // A connected context, or why there is none.
  static common::Result<std::unique_ptr<Connection>> open() {
    auto connection = std::unique_ptr<Connection>(new Connection());
    connection->loop_ = pa_threaded_mainloop_new();
    if (!connection->loop_) return common::err("pulse: no main loop");
    connection->context_ = pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), "Zemly meeting detection");
    if (!connection->context_) return common::err("pulse: no context");
    // Installed before connecting, so that state changes have a callback to wake the wait below;
    // it receives the loop because signalling needs it.
    pa_context_set_state_callback(connection->context_, &Connection::on_state, connection->loop_);
    // The flag keeps the library from starting a sound server when none is running.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return common::err(std::string("pulse: ") + pa_strerror(pa_context_errno(connection->context_)));
    }
    if (pa_threaded_mainloop_start(connection->loop_) < 0) return common::err("pulse: the main loop did not start");
    // Declared after connection, so an early return releases the lock before the destructor stops
    // the loop, which must not be done with the lock held.
    Locked locked(connection->loop_);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(connection->context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        return common::err(std::string("pulse: ") + pa_strerror(pa_context_errno(connection->context_)));
      }
      // Waiting releases the lock while asleep and takes it again on waking. A wake-up may come
      // from an intermediate state such as authorizing, so the state is read afresh each time
      // round.
      pa_threaded_mainloop_wait(connection->loop_);
    }
    return connection;
  }

  // Adds the monitor sources to monitors and answers the streams that are recording. The queries
  // live on this stack and are passed to the callbacks by address, so run has to wait for each
  // operation before the function goes on.
  common::Result<std::vector<Stream>> recordings(std::set<std::uint32_t>& monitors) {
    Locked locked(loop_);
    Query<std::set<std::uint32_t>> sources{loop_, &monitors};
    ZEMLY_TRY(run(pa_context_get_source_info_list(context_, &Connection::on_source, &sources)));
    std::vector<Stream> streams;
    Query<std::vector<Stream>> outputs{loop_, &streams};
    ZEMLY_TRY(run(pa_context_get_source_output_info_list(context_, &Connection::on_source_output, &outputs)));
    return streams;
  }

 private:
  Connection() = default;

  struct Locked {
    explicit Locked(pa_threaded_mainloop* loop) : loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // A callback gets a single untyped pointer, so this carries both the container to fill and the
  // loop to signal. T has to match the type the callback casts to.
  template <class T>
  struct Query {
    pa_threaded_mainloop* loop;
    T* into;
  };

  // Waits, with the loop locked, until the operation ends or the connection breaks.
  common::Result<void> run(pa_operation* operation) {
    if (!operation) return common::err(std::string("pulse: ") + pa_strerror(pa_context_errno(context_)));
    // The context is checked as well because on_state wakes this wait when the connection fails,
    // even if the operation has not finished.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    // Read before the reference is given up, since the operation may be gone afterwards.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (!done) return common::err("pulse: the connection to the sound server broke");
    return {};
  }

  static void on_state(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* query = static_cast<Query<std::set<std::uint32_t>>*>(data);
    // A source with a sink behind it carries what the computer plays, not a microphone. The server
    // calls back once per source with eol at 0, then once more with a nonzero eol, which ends the
    // wait.
    if (eol == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX) query->into->insert(info->index);
    if (eol != 0) pa_threaded_mainloop_signal(query->loop, 0);
  }

  static void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* query = static_cast<Query<std::vector<Stream>>*>(data);
    // A corked stream is paused and does not count as recording; a stream without a usable process
    // id is left out too.
    if (eol == 0 && info && !info->corked) {
      if (const auto pid = pid_of(info->proplist)) query->into->push_back({info->source, *pid});
    }
    if (eol != 0) pa_threaded_mainloop_signal(query->loop, 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

PulseMicUsers::PulseMicUsers(pid_t own_pid) : own_pid_(own_pid) {}
PulseMicUsers::~PulseMicUsers() = default;

common::Result<std::vector<MicUser>, MicReadError> PulseMicUsers::read() {
  if (!connection_) {
    auto opened = Connection::open();
    // Reported as unsupported only if no connection has ever succeeded; once one has, a failed
    // reopening counts as a passing error.
    if (!opened) return common::err(MicReadError{!ever_connected_, opened.error()});
    connection_ = std::move(*opened);
    ever_connected_ = true;
  }
  std::set<std::uint32_t> monitors;
  auto streams = connection_->recordings(monitors);
  if (!streams) {
    connection_.reset();
    return common::err(MicReadError{false, streams.error()});
  }
  std::vector<MicUser> users;
  for (const Stream& stream : *streams) {
    // Leaves out recordings of played sound, and those of the process own_pid_ and its children.
    if (monitors.contains(stream.source) || descends_from(stream.pid, own_pid_)) continue;
    const auto name = process_name(stream.pid);
    // The name "zoom" gives the identifier "us.zoom.xos", while an unlisted name goes on without
    // one. If the process has ended, both are absent and classify answers System.
    users.push_back({name ? app_id_for_process(*name) : std::nullopt, name, stream.pid});
  }
  return users;
}

}  // namespace capture_core::meeting_detect::pulse
