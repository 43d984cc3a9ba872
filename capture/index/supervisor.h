#pragma once

#include "capture/index/child.h"
#include "capture/index/reader.h"
#include "capture/index/types.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Keeps the index program running as a child process and talks JSON-RPC to it over its pipes: writes
// request lines, matches answer lines to the waiting callers by id, passes notifications on, copies
// the program's standard error, restarts it when it dies (0.5 s, 1 s, 2 s; the fourth death within
// 60 s gives up), and stops it for exit, around an update install and when indexing is switched off.
namespace capture::index::supervisor {

using reader::Answer;
using types::IndexError;

enum class SupervisorState : std::uint8_t {
  Idle,         // created, not launched (also briefly while switching on)
  Running,      // a child runs and takes requests
  Restarting,   // the child died or failed to start; a restart is pending
  Unavailable,  // too many restarts, or the folders were not ready at start
  Stopped,      // stopped for the application's exit or an update install
  Off,          // indexing is switched off
};

// A diagnostic line for the application's standard error.
using Say = std::function<void(const std::string& line)>;
// A notification of the program: its method and params (null when it has none).
using Notice = std::function<void(const std::string& method, const nlohmann::json& params)>;

inline constexpr std::size_t kRequestLimit = 65'536;     // request line, newline included
inline constexpr std::size_t kAnswerLimit = 16'842'752;  // answer line, newline excluded

struct Inner {
  SupervisorState state = SupervisorState::Idle;
  std::uint64_t generation = 0;  // successful launches; each reader knows the one it was started for
  std::uint64_t next_id = 1;     // never reset, also not across restarts
  std::map<std::uint64_t, std::optional<Answer>> pending;  // nothing while the request waits
  std::vector<child::Duration> restarts;                   // restart decisions of the last 60 s
  bool writing = false;  // a request line is being written; lines never interleave
  std::optional<std::uint64_t> scan;  // the id of the scan asked and not yet answered
  child::Duration last_progress{};    // when the program last said how far its job has got

  void answer_all(const IndexError& error);
};

// The program's input: its pipe, written without blocking, and whether a line was left half-written
// when its caller's time ran out (the next line then ends it first, so the program reads one bad line
// instead of two).
struct Input {
  child::Fd fd;
  std::uint64_t generation = 0;  // the launch it belongs to
  bool torn = false;
};

class Supervisor : public std::enable_shared_from_this<Supervisor> {
 public:
  Supervisor(types::Launch launch, std::unique_ptr<child::Spawner> spawner, std::unique_ptr<child::Clock> clock,
             Say say, Notice notice);

  // At start: launches the program when indexing is on; otherwise marks indexing off and removes the
  // database files (a failure is only logged).
  void begin(bool enabled);
  // At start when the folders could not be prepared: nothing is launched.
  void mark_unavailable();

  // Sends one request and waits for its answer; it ends within `timeout` of being asked, whatever the
  // program does (a program that stops reading its input included). Blocking.
  // A scan is the exception: it works through every meeting folder and says how far it has got
  // after each one it reads, so its `timeout` counts from the later of the ask and the last such
  // word. Only one scan is asked at a time: a scan asked while one waits for its answer fails at
  // once with "busy", as the program would answer it, and is not sent.
  Answer request(std::string_view method, const std::optional<nlohmann::json>& params, child::Duration timeout);

  SupervisorState state();
  const types::Launch& launch() const { return launch_; }
  // Serialises the settings switch: taken before any other lock of the supervisor.
  std::mutex& toggle() { return toggle_; }

  // Launches the program again when indexing is off; nothing in any other state.
  void switch_on();
  // Stops the program, fails the waiting requests with "off" and removes the database files;
  // "unavailable" while stopped, when nothing is done.
  std::optional<IndexError> switch_off();
  // Stops the program for good (exit, update install); a second call does nothing. Its input is
  // closed and it ends by itself (a scan stops at its next folder); one still there after 2 s is
  // killed.
  void stop();
  // Around an update install: stop() and the state it found; after a failed install, the program is
  // launched again when it was running or restarting, or the noted state comes back.
  SupervisorState stop_for_install();
  void resume_after_failed_install(SupervisorState noted);

  // Removes the six database files of the index folder; the first failure with its file and kind.
  std::optional<IndexError> delete_files();

  void say(std::string_view text) const;

 private:
  enum class Written { Yes, TimedOut, Gone };
  Written write_line(const std::string& line, std::uint64_t generation, child::Duration deadline);
  bool current_locked(std::uint64_t generation) const;
  std::error_code spawn_locked();
  void launch_locked();
  void read_stdout(child::Fd out, std::uint64_t generation);
  void take_line(const std::string& line, std::uint64_t generation);
  void restart_rule();
  void halt(const IndexError& error);
  std::optional<int> wait_gone(child::Child& child, child::Duration limit);
  void start_thread(const char* name, std::function<void()> body);

  const types::Launch launch_;
  const std::unique_ptr<child::Spawner> spawner_;
  const std::unique_ptr<child::Clock> clock_;
  const Say say_;
  const Notice notice_;

  std::mutex inner_mutex_;
  std::condition_variable answered_;     // notified when an entry of pending gets its answer
  std::condition_variable write_ended_;  // notified when a request line's writer is done
  Inner inner_;
  std::mutex toggle_;
  std::mutex stdin_mutex_;  // held only for one write that does not block
  std::optional<Input> stdin_;
  std::mutex child_mutex_;
  std::unique_ptr<child::Child> child_;
};

}  // namespace capture::index::supervisor
