/*
 * Keeps the state the program's threads share and writes its JSON lines. Answers, errors and
 * notices are turned into text first and then go through write_line, which holds the output mutex
 * for one whole line. Phase, progress and repair bookkeeping are reached through lock(). Code that
 * meets database damage asks damage() what to do, and status() joins figures read by SQL with a
 * look at the locked state.
 */
#include "index/state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "common/version.h"
#include "index/search.h"
#include "index/search_near.h"

namespace state {

namespace {

constexpr int kIndexVersion = 1;

// Writes all bytes, going on after interruptions and short writes; false on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A file that can't be examined counts as 0 bytes, so an absent "-wal" file adds nothing to the
// sum in status.
std::uint64_t size_or_zero(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

struct Counts {
  bool building = false;  // the index is being filled anew (store::filling)
  nlohmann::json last_read_at;
  std::int64_t meetings = 0;
  std::int64_t passages = 0;
};

// No value comes back for an SQL error and for an empty result alike; the caller picks the
// fallback.
std::optional<std::int64_t> single_int(sql::Db& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->int64(0);
}

// Each figure falls back on its own default when its query fails, so status still has an answer
// without a reader or on a damaged index.
Counts read_counts(store::Reader* reader) {
  Counts counts;
  if (reader == nullptr) return counts;
  sql::Db& db = reader->db();
  if (auto stmt = db.prepare("SELECT value FROM meta WHERE key = 'last_read_at'")) {
    auto row = stmt->step();
    if (row && *row) {
      if (auto value = parse_int64(stmt->text_view(0))) counts.last_read_at = *value;
    }
  }
  if (auto building = store::filling(db)) counts.building = *building;
  counts.meetings = single_int(db, "SELECT count(*) FROM meetings").value_or(0);
  if (auto passages = store::passage_count(db)) counts.passages = *passages;
  return counts;
}

}  // namespace

std::optional<std::int64_t> parse_int64(std::string_view text) {
  // The sign is set aside before the digit check, so "+-5", "-" and "" are all refused.
  std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // std::from_chars takes a leading '-' but no '+'.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is one too large and gives no value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::idle: return "idle";
    case Phase::scanning: return "scanning";
    case Phase::rebuilding: return "rebuilding";
    case Phase::unavailable: return "unavailable";
  }
  return "unavailable";
}

void log(std::string_view text) {
  std::string line = "zemly-index: ";
  line.append(text).push_back('\n');
  write_all(STDERR_FILENO, line);
}

// Invalid UTF-8 is replaced instead of making dump throw, and line breaks inside strings are
// escaped, so the result stays on one line.
std::string to_line(const nlohmann::json& value) {
  // nlohmann's objects are std::map: keys come out in ascending byte order.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Id Id::number(std::string_view text) {
  Id id;
  id.text_ = std::string(text);
  return id;
}

Shared::Shared(std::filesystem::path index_path, std::optional<store::Opened> opened, int output_fd)
    : index_path_(std::move(index_path)), output_fd_(output_fd) {
  if (opened) {
    state_.opened = std::string(store::opened_name(*opened));
  } else {
    state_.state = Phase::unavailable;
  }
}

// The mutex is held for as long as the returned object lives; calling lock() again on the same
// thread before then would deadlock.
Shared::Locked Shared::lock() { return Locked(state_mutex_, state_); }

void Shared::write(const nlohmann::json& value) { write_line(to_line(value)); }

void Shared::write_line(std::string line) {
  line.push_back('\n');
  std::lock_guard guard(output_mutex_);
  write_all(output_fd_, line);
}

// The answer and error objects are put together around the id's text; their keys stay in
// ascending byte order.
void Shared::answer(const Id& id, nlohmann::json result) {
  // The id's text is spliced in as it stands, because parsing it into a JSON value could round a
  // large number.
  write_line("{\"id\":" + id.text() + ",\"jsonrpc\":\"2.0\",\"result\":" + to_line(result) + "}");
}

void Shared::fail(const Id& id, method::ErrorKind kind, std::optional<nlohmann::json> data) {
  nlohmann::json error = {{"code", method::error_code(kind)}, {"message", method::error_name(kind)}};
  if (data) error["data"] = std::move(*data);
  write_line("{\"error\":" + to_line(error) + ",\"id\":" + id.text() + ",\"jsonrpc\":\"2.0\"}");
  log("error " + std::string(method::error_name(kind)));
}

void Shared::notice(std::string_view method, nlohmann::json params) {
  write({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

Damage Shared::damage(std::uint64_t generation) {
  auto locked = lock();
  // This test must come before repair_tried. Say both threads meet damage in generation 0: the
  // first gets repair, the second repairing. Once the generation is 1, a late report for 0 still
  // gets repairing, while one for 1 gets give_up.
  if (generation < locked->generation || locked->repaired == generation) return Damage::repairing;
  if (!locked->repair_tried) {
    locked->repair_tried = true;
    locked->repaired = generation;
    return Damage::repair;
  }
  locked->state = Phase::unavailable;
  locked->progress.reset();
  return Damage::give_up;
}

nlohmann::json Shared::status(store::Reader* reader) {
  // The queries finish before the lock is taken, so the counts may be slightly older than the
  // phase and progress beside them.
  Counts counts = read_counts(reader);
  std::uint64_t bytes = size_or_zero(index_path_) + size_or_zero(store::side(index_path_, "-wal"));
  // The search settings as the search code holds them: per-request defaults and fixed values.
  const search::SearchQuery defaults;
  auto locked = lock();
  nlohmann::json progress;
  if (locked->progress) progress = {{"done", locked->progress->first}, {"total", locked->progress->second}};
  return {
      {"building", counts.building},
      {"bytes", bytes},
      {"events_read", locked->events_read},
      {"index_version", kIndexVersion},
      {"last_read_at", counts.last_read_at},
      {"last_scan", locked->last_scan},
      {"meetings", counts.meetings},
      {"opened", locked->opened ? nlohmann::json(*locked->opened) : nlohmann::json()},
      {"passages", counts.passages},
      {"progress", progress},
      {"settings",
       {{"common_floor", defaults.common_floor},
        {"common_share", search::kCommonShare},
        {"near_max", search::kNearMax},
        {"near_min_pieces", search::kNearMinPieces},
        {"near_share", defaults.near_share}}},
      {"sqlite", sqlite3_libversion()},
      {"state", phase_word(locked->state)},
      {"version", common::product_version()},
  };
}

}  // namespace state
