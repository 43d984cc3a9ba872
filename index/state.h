#pragma once

// What the three threads of the index program share: the state of the index behind one mutex,
// and standard output behind another, so that answers and notifications never mix on a line.
// Neither mutex is held while SQL runs, and the two are never held together.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "index/method.h"
#include "index/store.h"

namespace state {

enum class Phase : std::uint8_t { idle = 0, scanning = 1, rebuilding = 2, unavailable = 3 };

std::string_view phase_word(Phase phase);

struct State {
  Phase state = Phase::idle;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // (done, total) of the running job
  nlohmann::json last_scan;                                         // null until a job ends
  std::optional<std::string> opened;                                // how the database was found
  bool events_read = false;
  bool repair_tried = false;
  // How many times the database files were re-created in this run; a connection belongs to the
  // files of the generation it was opened on.
  std::uint64_t generation = 0;
  // The generation whose damage started the run's one repair.
  std::optional<std::uint64_t> repaired;
};

// What to do about damage just met.
enum class Damage {
  repair,     // the first damage of the run: re-create the database files
  repairing,  // damage that was already met (by the other thread, or in files since re-created)
  give_up,    // new damage after the run's one repair: the index is now unavailable
};

// A signed 64-bit decimal integer: an optional '+' or '-', then digits only.
std::optional<std::int64_t> parse_int64(std::string_view text);

// Writes one diagnostic line "zemly-index: <text>" to standard error.
void log(std::string_view text);

// The JSON text of a value as the program writes it: compact, keys in ascending byte order.
std::string to_line(const nlohmann::json& value);

// A request's id as the client wrote it, echoed unchanged in its answer: the JSON text of the
// value, or the number exactly as written (an id beyond 64 bits is not rounded).
class Id {
 public:
  template <class T>
    requires std::constructible_from<nlohmann::json, T>
  Id(T&& value) : text_(to_line(nlohmann::json(std::forward<T>(value)))) {}
  // A number's text as it stood in the request line.
  static Id number(std::string_view text);

  const std::string& text() const { return text_; }
  bool operator==(const Id&) const = default;

 private:
  Id() = default;
  std::string text_;
};

class Shared {
 public:
  // `opened` is none when the database could not be opened; the state then starts unavailable.
  // Lines go to `output_fd` (standard output in the program).
  Shared(std::filesystem::path index_path, std::optional<store::Opened> opened, int output_fd);

  // The state under its mutex.
  class Locked {
   public:
    State* operator->() { return &state_; }
    State& operator*() { return state_; }

   private:
    friend class Shared;
    Locked(std::mutex& mutex, State& state) : lock_(mutex), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    State& state_;
  };
  Locked lock();

  // Writes the value as one line and flushes; a failed write is ignored.
  void write(const nlohmann::json& value);
  void answer(const Id& id, nlohmann::json result);
  // Writes the error answer and logs its name.
  void fail(const Id& id, method::ErrorKind kind, std::optional<nlohmann::json> data = std::nullopt);
  void notice(std::string_view method, nlohmann::json params);

  // Damage was just met on a connection to the files of `generation`. Both threads may meet the
  // same damage: it is repaired once, by whoever met it first.
  Damage damage(std::uint64_t generation);

  // The result of `status`, read through the read connection when there is one.
  nlohmann::json status(store::Reader* reader);

  // The input has ended: the program is about to exit. The clean-up after a job gives way, so
  // that the clean end is recorded before the exit.
  void end_input() { input_ended_ = true; }
  bool input_ended() const { return input_ended_; }

 private:
  void write_line(std::string line);

  std::filesystem::path index_path_;
  std::mutex output_mutex_;
  int output_fd_;
  std::mutex state_mutex_;
  State state_;
  std::atomic<bool> input_ended_{false};
};

}  // namespace state
