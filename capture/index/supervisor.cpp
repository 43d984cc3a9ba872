/*
 * Runs the index program as a child process and matches its answers to waiting requests. `request`
 * registers an id in `pending`, writes one line to the child and sleeps until the output thread
 * fills its slot or time runs out. When the output ends, that same thread marks the state
 * Restarting, answers the waiters and applies the restart rule. `inner_mutex_` guards state, ids
 * and slots and is taken before the stdin or child mutex, not after them. The generation number
 * tells one child from the next, so threads of an old child leave the new one alone.
 */
#include "capture/index/supervisor.h"

#include "common/json_strict.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <thread>

namespace capture::index::supervisor {
namespace {

using namespace std::chrono_literals;
using types::kind_name;

// The step of the timed waits, and so about how late a deadline or a state change can be noticed.
constexpr child::Duration kPoll = 10ms;
constexpr child::Duration kRestartWindow = 60s;

// The database files of the index folder, in the order they are removed.
constexpr std::string_view kDatabaseFiles[] = {"meetings.sqlite", "meetings.sqlite-wal", "meetings.sqlite-shm",
                                               "vectors.sqlite",  "vectors.sqlite-wal",  "vectors.sqlite-shm"};

// Must hold before the id is read as unsigned: a string would throw and -1 would wrap to a large
// id.
bool is_request_id(const nlohmann::json& id) {
  return id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0);
}

}  // namespace

// The caller holds inner_mutex_ and notifies answered_ afterwards. An answer that has already
// arrived is kept, and the entries stay in the map because each waiting request removes its own.
void Inner::answer_all(const IndexError& error) {
  for (auto& [id, slot] : pending) {
    if (!slot) slot = Answer(common::err(error));
  }
}

// Starts nothing: launching needs shared_from_this, which works only once a shared_ptr owns the
// object, so that is left to `begin`.
Supervisor::Supervisor(types::Launch launch, std::unique_ptr<child::Spawner> spawner,
                       std::unique_ptr<child::Clock> clock, Say say, Notice notice)
    : launch_(std::move(launch)),
      spawner_(std::move(spawner)),
      clock_(std::move(clock)),
      say_(std::move(say)),
      notice_(std::move(notice)) {}

void Supervisor::say(std::string_view text) const { say_("index: " + std::string(text)); }

SupervisorState Supervisor::state() {
  std::lock_guard lock(inner_mutex_);
  return inner_.state;
}

void Supervisor::begin(bool enabled) {
  std::unique_lock lock(inner_mutex_);
  if (inner_.state != SupervisorState::Idle) return;
  if (enabled) {
    launch_locked();
    return;
  }
  inner_.state = SupervisorState::Off;
  say("off");
  // Released first, since removing files can take a while and needs nothing that this mutex
  // guards.
  lock.unlock();
  delete_files();  // logged; nothing waits for its answer at start
}

// No launch starts from this state: `begin` wants Idle and `switch_on` wants Off. It is left
// through `stop` or `switch_off`.
void Supervisor::mark_unavailable() {
  std::lock_guard lock(inner_mutex_);
  inner_.state = SupervisorState::Unavailable;
}

// The caller holds inner_mutex_. On failure the generation, state and old input are unchanged, and
// the caller decides what follows.
std::error_code Supervisor::spawn_locked() {
  auto spawned = spawner_->spawn(
      launch_.program, {"--events", launch_.events.string(), "--index", launch_.index.string()});
  if (!spawned) return spawned.error();
  auto child = std::move(spawned).value();
  // Counted up only for a child that really started; from here on, writers and readers of the
  // former child find that their number no longer matches.
  const std::uint64_t generation = ++inner_.generation;
  {
    std::lock_guard lock(stdin_mutex_);
    // The old input goes first. If the new one cannot be made non-blocking, stdin_ stays empty and
    // write_line reports Gone.
    stdin_.reset();
    // Writes never block: a program that stops reading must not hold its callers past their time.
    if (auto in = child->take_stdin(); in && ::fcntl(in->get(), F_SETFL, O_NONBLOCK) == 0) {
      stdin_ = Input{std::move(*in), generation};
    }
  }
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  {
    std::lock_guard lock(child_mutex_);
    child_ = std::move(child);
  }
  inner_.state = SupervisorState::Running;
  // Logged with inner_mutex_ held, here and in several other places, so the `say` callback must
  // not call back into the supervisor: the mutex is not recursive.
  say("started");
  // The threads are detached; this copy keeps the supervisor alive for as long as they run.
  auto self = shared_from_this();
  if (out) {
    // std::function needs a callable that can be copied, so the descriptor, which is only moved,
    // travels in a shared_ptr.
    start_thread("zemly-index-out", [self, out = std::make_shared<child::Fd>(std::move(*out)), generation] {
      self->read_stdout(std::move(*out), generation);
    });
  }
  // The program's own diagnostics go straight to say_, without the "index: " prefix of the
  // supervisor's messages.
  if (err) {
    start_thread("zemly-index-err", [self, err = std::make_shared<child::Fd>(std::move(*err))] {
      reader::forward_stderr(std::move(*err), self->say_);
    });
  }
  return {};
}

// The caller holds inner_mutex_. The restart rule takes that mutex and sleeps, so after a failed
// spawn it gets a thread of its own and the caller returns with the state Restarting.
void Supervisor::launch_locked() {
  if (const auto error = spawn_locked()) {
    say("spawn_failed kind=" + std::string(kind_name(error)));
    inner_.state = SupervisorState::Restarting;
    auto self = shared_from_this();
    start_thread("zemly-index-restart", [self] { self->restart_rule(); });
  }
}

void Supervisor::start_thread(const char* name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body();
    }).detach();
  } catch (const std::system_error&) {
    // Without the thread the child's output goes unread; its requests time out.
  }
}

Answer Supervisor::request(std::string_view method, const std::optional<nlohmann::json>& params,
                           child::Duration timeout) {
  // Fixed before anything else, so waiting for a turn to write counts against the same time as
  // waiting for the answer.
  const auto deadline = clock_->now() + timeout;
  const bool is_scan = method == "scan";
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  std::string line;
  {
    std::lock_guard lock(inner_mutex_);
    switch (inner_.state) {
      case SupervisorState::Off:
        return common::err(types::off());
      case SupervisorState::Unavailable:
      case SupervisorState::Stopped:
        return common::err(types::unavailable());
      case SupervisorState::Idle:
      case SupervisorState::Restarting:
        return common::err(types::restarting());
      case SupervisorState::Running:
        break;
    }
    // An object's keys are kept sorted, so the line reads "id", "jsonrpc", "method", "params".
    nlohmann::json object = {{"id", inner_.next_id}, {"jsonrpc", "2.0"}, {"method", method}};
    if (params) object["params"] = *params;
    // The dump escapes newlines inside strings, so the one added here is the only one and ends the
    // request. Invalid UTF-8 is replaced, where the default handler would throw.
    line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Both refusals come before the id is taken and the slot is made, so a refused request leaves
    // nothing to clean up.
    if (line.size() > kRequestLimit) return common::err(types::request_too_large());
    if (is_scan && inner_.scan) return common::err(types::busy());
    id = inner_.next_id++;
    generation = inner_.generation;
    // Registered before the line is written: the answer can arrive before write_line returns and
    // would otherwise be logged as unmatched.
    inner_.pending.emplace(id, std::nullopt);
    if (is_scan) inner_.scan = id;
  }

  // Called without inner_mutex_, because a full pipe can hold it up until the deadline while the
  // output thread needs the mutex to deliver answers.
  const Written written = write_line(line, generation, deadline);
  std::unique_lock lock(inner_mutex_);
  // Clearing the scan slot together with the entry matters: left behind, it would make each later
  // scan answer "busy".
  const auto forget = [&](auto entry) {
    inner_.pending.erase(entry);
    if (inner_.scan == id) inner_.scan.reset();
  };
  // Woken by its answer; the time-out is looked at every 10 ms.
  for (;;) {
    const auto entry = inner_.pending.find(id);
    if (entry == inner_.pending.end()) return common::err(types::restarting());
    // Looked at before the write's outcome and the clock, so an answer that is already there wins.
    // After a switch-off the caller thus gets "off" from answer_all, not the "restarting" that
    // Gone would give.
    if (entry->second) {
      Answer answer = std::move(*entry->second);
      forget(entry);
      return answer;
    }
    if (written == Written::Gone) {
      forget(entry);
      return common::err(types::restarting());
    }
    // A scan with a 300 s time-out that began at 0 s and last reported progress at 250 s may run
    // until 550 s. Progress older than this request cannot shorten its time, thanks to the max.
    const auto limit = is_scan ? std::max(deadline, inner_.last_progress + timeout) : deadline;
    if (written == Written::TimedOut || clock_->now() >= limit) {
      forget(entry);
      // Unlocked before logging. An answer that comes after this finds no entry and is logged as
      // "answer_unmatched".
      lock.unlock();
      say("timeout method=" + std::string(method));
      return common::err(types::timeout());
    }
    clock_->wait(answered_, lock, kPoll);
  }
}

bool Supervisor::current_locked(std::uint64_t generation) const {
  return inner_.generation == generation && inner_.state == SupervisorState::Running;
}

// Writers take turns through the `writing` flag and not by holding a mutex, so that answers, stops
// and restarts can go on while a long line waits for room in the pipe.
Supervisor::Written Supervisor::write_line(const std::string& line, std::uint64_t generation,
                                           child::Duration deadline) {
  {
    std::unique_lock lock(inner_mutex_);
    // One line may need several writes; without the turn, bytes of two requests could mix on the
    // pipe.
    while (inner_.writing) {
      if (!current_locked(generation)) return Written::Gone;
      if (clock_->now() >= deadline) return Written::TimedOut;
      clock_->wait(write_ended_, lock, kPoll);
    }
    if (!current_locked(generation)) return Written::Gone;
    inner_.writing = true;
  }
  struct EndWriting {
    Supervisor& self;
    // Runs on each way out below, so a failed or timed-out write also passes the turn on.
    ~EndWriting() {
      {
        std::lock_guard lock(self.inner_mutex_);
        self.inner_.writing = false;
      }
      self.write_ended_.notify_all();
    }
  } end_writing{*this};

  std::string_view rest = line;
  bool started = false;
  for (;;) {
    {
      std::lock_guard lock(stdin_mutex_);
      if (!stdin_ || stdin_->generation != generation) return Written::Gone;
      // An earlier request ran out of time with part of its line written. The newline closes that
      // fragment, so this request starts on a line of its own; until it is through, nothing else
      // is sent.
      if (!started && stdin_->torn) {
        const ssize_t ended = ::write(stdin_->fd.get(), "\n", 1);
        if (ended == 1) stdin_->torn = false;
        if (ended < 0 && errno != EAGAIN && errno != EINTR) return Written::Gone;
      }
      if (!stdin_->torn) {
        // A non-blocking write may take only a part: with 70,000 bytes to send and room for
        // 65,536, the remaining 4,464 go in later rounds.
        const ssize_t n = ::write(stdin_->fd.get(), rest.data(), rest.size());
        if (n > 0) {
          started = true;
          rest.remove_prefix(static_cast<std::size_t>(n));
          if (rest.empty()) return Written::Yes;
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return Written::Gone;
      }
    }
    // The pipe is full: the program is not reading just now.
    {
      // Checked in each round, so a stop or restart ends the wait without running to the deadline.
      std::lock_guard lock(inner_mutex_);
      if (!current_locked(generation)) return Written::Gone;
    }
    if (clock_->now() >= deadline) {
      // If no byte went out there is no fragment to close, and the next writer can start directly.
      if (started) {
        std::lock_guard lock(stdin_mutex_);
        if (stdin_ && stdin_->generation == generation) stdin_->torn = true;
      }
      return Written::TimedOut;
    }
    // Slept with no mutex held, so `halt` can close the input in the meantime.
    clock_->sleep(kPoll);
  }
}

void Supervisor::read_stdout(child::Fd out, std::uint64_t generation) {
  reader::LineReader lines(std::move(out));
  while (auto line = lines.read_line(kAnswerLimit)) {
    if (!line->terminated) break;  // a last line without its newline is dropped
    // The id of such an answer is not read, so the request it belonged to stays pending until it
    // times out.
    if (line->too_large) {
      say("answer_too_large");
      continue;
    }
    take_line(line->bytes, generation);
  }

  std::unique_ptr<child::Child> gone;
  {
    std::lock_guard lock(inner_mutex_);
    // A stop, a switch-off or a newer child has taken over.
    if (inner_.generation != generation || inner_.state != SupervisorState::Running) return;
    // State and slots change under one lock: a request either is already in `pending` and gets
    // this error, or comes later and sees Restarting.
    inner_.state = SupervisorState::Restarting;
    inner_.answer_all(types::restarting());
    std::lock_guard child_lock(child_mutex_);
    // Whoever moves child_ out is the one that waits for its end, so `halt` and this thread cannot
    // both do so.
    gone = std::move(child_);
  }
  answered_.notify_all();
  if (gone) {
    if (const auto code = wait_gone(*gone, 1s)) {
      say("exited code=" + std::to_string(*code));
    } else {
      say("not_gone");
    }
  }
  // Runs on this thread, which has nothing left to read; a new child gets its own output thread.
  restart_rule();
}

void Supervisor::take_line(const std::string& line, std::uint64_t generation) {
  auto parsed = common::json_strict::parse(line, {.max_depth = 512, .allow_duplicate_keys = true});
  auto* object = std::get_if<nlohmann::json>(&parsed);
  if (!object || !object->is_object()) {
    say("bad_line");
    return;
  }
  // An object with a null id is treated like one without an id and may still be a notification.
  if (const auto id = object->find("id"); id != object->end() && !id->is_null()) {
    bool matched = false;
    {
      std::lock_guard lock(inner_mutex_);
      // Requests of an earlier child were answered when it ended, so a late line from it must not
      // fill a slot now.
      if (is_request_id(*id) && inner_.generation == generation) {
        const auto entry = inner_.pending.find(id->get<std::uint64_t>());
        if (entry != inner_.pending.end() && !entry->second) {
          // This moves the object that `id` and the parsed value point into, so neither may be
          // read afterwards.
          entry->second = reader::answer_of(std::move(*object));
          matched = true;
        }
      }
    }
    if (matched) {
      // Wakes all waiters, because they share one condition variable and each looks for its own
      // id.
      answered_.notify_all();
    } else {
      say("answer_unmatched");
    }
    return;
  }
  if (const auto method = object->find("method"); method != object->end() && method->is_string()) {
    if (*method == "progress") {
      std::lock_guard lock(inner_mutex_);
      if (inner_.generation == generation) inner_.last_progress = clock_->now();
    }
    const auto params = object->find("params");
    // Called without inner_mutex_, but on the thread that reads answers, so a slow callback holds
    // up the answers behind it.
    notice_(method->get<std::string>(), params != object->end() ? *params : nlohmann::json());
    return;
  }
  say("bad_line");
}

// Each attempt in the last 60 s doubles the pause: 500 ms with none before it, then 1 s, then 2 s.
// With three on record the program is given up as unavailable; attempts older than the window no
// longer count.
void Supervisor::restart_rule() {
  std::unique_lock lock(inner_mutex_);
  for (;;) {
    if (inner_.state != SupervisorState::Restarting) return;
    const auto now = clock_->now();
    std::erase_if(inner_.restarts, [&](child::Duration at) { return now - at >= kRestartWindow; });
    const std::size_t n = inner_.restarts.size();
    if (n > 2) {
      inner_.state = SupervisorState::Unavailable;
      say("unavailable restarts=3");
      return;
    }
    inner_.restarts.push_back(now);
    // The lock is released for the pause, so `stop` or `switch_off` can act meanwhile; that is why
    // the state is checked again after it.
    lock.unlock();
    clock_->sleep(500ms * (1 << n));
    lock.lock();
    if (inner_.state != SupervisorState::Restarting) return;
    say("restart n=" + std::to_string(n + 1));
    const auto error = spawn_locked();
    if (!error) return;
    // A failed attempt counts as a restart.
    say("spawn_failed kind=" + std::string(kind_name(error)));
  }
}

// Asks at least once, even with a zero limit. No value means that no exit was seen in time.
std::optional<int> Supervisor::wait_gone(child::Child& child, child::Duration limit) {
  const auto start = clock_->now();
  for (;;) {
    const auto result = child.try_wait();
    if (const auto* exited = std::get_if<common::process::Exited>(&result)) return exited->code;
    if (clock_->now() - start >= limit) return std::nullopt;
    clock_->sleep(kPoll);
  }
}

// The caller must have left the Running state first. Otherwise a new request could register after
// answer_all, and the output thread would take the end of the stream for a crash and restart the
// program.
void Supervisor::halt(const IndexError& error) {
  std::unique_ptr<child::Child> child;
  {
    std::lock_guard lock(inner_mutex_);
    inner_.answer_all(error);
    std::lock_guard child_lock(child_mutex_);
    child = std::move(child_);
  }
  answered_.notify_all();
  // Nothing was launched, or the output thread has already taken the child and is waiting for it.
  if (!child) return;
  {
    // Closing its input ends the program by itself, once it has answered what it was asked; a scan
    // stops at its next folder, and the program records a clean end before it exits.
    std::lock_guard lock(stdin_mutex_);
    stdin_.reset();
  }
  const auto start = clock_->now();
  bool killed = false;
  if (!wait_gone(*child, 2s)) {
    killed = true;
    // `kill` returns an error code, so true here means that it failed.
    if (child->kill()) say("kill_failed");
    if (!wait_gone(*child, 1s)) say("not_gone");
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start).count();
  say("stopped ms=" + std::to_string(ms) + " killed=" + (killed ? "true" : "false"));
}

// A second call returns at once, even while the first is still waiting for the program to end.
void Supervisor::stop() {
  {
    std::lock_guard lock(inner_mutex_);
    if (inner_.state == SupervisorState::Stopped) return;
    inner_.state = SupervisorState::Stopped;
  }
  halt(types::unavailable());
}

std::optional<IndexError> Supervisor::switch_off() {
  {
    std::lock_guard lock(inner_mutex_);
    if (inner_.state == SupervisorState::Stopped) return types::unavailable();
    inner_.state = SupervisorState::Off;
  }
  // The program is halted before its files are removed, so that it is not left working on a
  // database that is being deleted.
  halt(types::off());
  say("switched_off");
  return delete_files();
}

void Supervisor::switch_on() {
  std::lock_guard lock(inner_mutex_);
  if (inner_.state != SupervisorState::Off) return;
  // Idle is not seen from outside, since the lock is held until launch_locked has set Running or
  // Restarting.
  inner_.state = SupervisorState::Idle;
  launch_locked();
  say("switched_on");
}

SupervisorState Supervisor::stop_for_install() {
  const SupervisorState noted = state();
  stop();
  return noted;
}

void Supervisor::resume_after_failed_install(SupervisorState noted) {
  std::lock_guard lock(inner_mutex_);
  if (inner_.state != SupervisorState::Stopped) return;
  // Other states are put back as they were. Off has to return as Off, for example, because
  // `switch_on` does nothing from Stopped.
  if (noted == SupervisorState::Running || noted == SupervisorState::Restarting) {
    launch_locked();
    // If the spawn failed, the restart rule is already at work and logs its own attempts.
    if (inner_.state == SupervisorState::Running) say("resumed");
  } else {
    inner_.state = noted;
  }
}

// Goes on after a failure so that as many files as possible are removed; the first failure is the
// one logged and returned.
std::optional<IndexError> Supervisor::delete_files() {
  const auto folder = launch_.index.parent_path();
  int removed = 0;
  std::optional<IndexError> failure;
  // Without a known folder there is nothing of ours to remove, and never anything relative to the
  // working folder.
  if (!folder.is_absolute()) {
    say("deleted n=0");
    return std::nullopt;
  }
  for (const auto name : kDatabaseFiles) {
    std::error_code error;
    // A file that is not there (its folder being a plain file included) is neither counted nor a failure.
    if (std::filesystem::remove(folder / name, error)) {
      ++removed;
    } else if (error == std::errc::not_a_directory) {
      continue;
    } else if (error && !failure) {
      say("delete_failed kind=" + std::string(kind_name(error)));
      failure = types::delete_error(name, kind_name(error));
    }
  }
  if (!failure) say("deleted n=" + std::to_string(removed));
  return failure;
}

}  // namespace capture::index::supervisor
