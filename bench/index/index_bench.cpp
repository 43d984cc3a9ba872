// Index bench: runs the real zemly-index program over one tier of generated meeting folders and
// prints its figures as plain lines:
//   - the first scan into an empty index (what a rebuild costs), the most disk its files took
//     during it (file and log), and the database size after it, beside a bare FTS5 database of the
//     same passages and the share of each table in the file;
//   - the time from start to the first `status` answer with that database, over several starts:
//     cold (the database files dropped from the page cache first) and warm;
//   - after a cold and a warm start and a pause, the first search against the next, and the
//     processor time the program spent on its start (the whole-file check when it is due);
//   - a scan sent at once after start with no change (the whole-file check runs beside it), and a
//     scan after one folder changed;
//   - the peak resident memory of the program in both runs.
//
//   zemly-index-bench --events DIR [--label TEXT] [--index DIR/meetings.sqlite]
//
// With --index the database is kept there, and a later run's first scan only brings it up to date.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "index/sql.h"
#include "testing/support/child_process.h"
#include "testing/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zemly::testing::ChildProcess;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The program's peak resident set in MiB, from /proc.
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "index bench: %s\n", message.c_str());
  std::exit(1);
}

// Sends one request and waits for its answer, skipping notifications; the answer's result. An
// error answer, or none, ends the bench with a message.
json ask(ChildProcess& program, const std::string& method, const json& params = json::object(),
         std::chrono::seconds wait = std::chrono::seconds(3600)) {
  const std::string id = method;  // one request at a time: the method names it well enough
  program.write(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n");
  while (auto line = program.read_line(wait)) {
    json message = json::parse(*line);
    if (!message.contains("id") || message["id"] != id) continue;
    if (message.contains("result")) return message["result"];
    fail(method + " answered " + message.value("error", json()).dump());
  }
  fail("no answer to " + method);
}

struct Timed {
  json result;
  double seconds;
};

Timed timed_ask(ChildProcess& program, const std::string& method) {
  auto start = Clock::now();
  json result = ask(program, method);
  return {std::move(result), seconds_since(start)};
}

// The transcript of one meeting folder, which the bench lengthens by a line and then restores.
std::filesystem::path some_transcript(const std::filesystem::path& events) {
  for (const auto& entry : std::filesystem::directory_iterator(events)) {
    if (entry.is_directory() && std::filesystem::exists(entry.path() / "transcript.txt")) {
      return entry.path() / "transcript.txt";
    }
  }
  return {};
}

// The program with piped standard input and output, as the application runs it; its diagnostics
// go to the bench's standard error, or to a pipe the bench reads.
std::unique_ptr<ChildProcess> start(const std::filesystem::path& events, const std::filesystem::path& index,
                                    ChildProcess::Output errors = ChildProcess::Inherit{}) {
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{ZEMLY_INDEX_PROGRAM, "--events", events.string(), "--index", index.string()},
      ChildProcess::Options{.env = {}, .pipe_stdin = true, .stdout_to = ChildProcess::Pipe{}, .stderr_to = errors});
}

// Copies the program's diagnostics to the bench's standard error until the whole-file check has
// ended, or the program has found it not due.
void wait_for_check(ChildProcess& program) {
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(program.stderr_fd(), chunk, sizeof chunk);
    if (got <= 0) fail("the program ended before its check");
    std::fwrite(chunk, 1, static_cast<std::size_t>(got), stderr);
    text.append(chunk, static_cast<std::size_t>(got));
    const auto at = text.find("zemly-index: check ");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) break;
  }
}

// Waits for the whole-file check to end, then for the program to empty its log: it is at rest.
void wait_for_rest(ChildProcess& program, const std::filesystem::path& index) {
  wait_for_check(program);
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  std::error_code missing;
  while (std::filesystem::file_size(index.string() + "-wal", missing) > 0 && !missing && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Drops the database files from the page cache (written back first), so the next start reads
// them from the disk.
void evict(const std::filesystem::path& index) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = index.string() + suffix;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Runs one query that answers one integer; a failure ends the bench.
std::int64_t one_int(sql::Db& db, const std::string& query) {
  auto stmt = db.prepare(query);
  if (!stmt) fail(query + ": " + stmt.error().message);
  auto row = stmt->step();
  if (!row || !*row) fail(query + ": no answer");
  return stmt->int64(0);
}

// The file's size less its free pages, the bytes of the meetings' text in it, and each table's
// share of the file (its indexes with it).
void print_tables(const std::string& label, const std::filesystem::path& index) {
  auto db = sql::Db::open(index, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) fail("open " + index.string() + ": " + db.error().message);
  const std::int64_t page = one_int(*db, "PRAGMA page_size");
  const std::int64_t free_bytes = one_int(*db, "PRAGMA freelist_count") * page;
  const std::int64_t used = one_int(*db, "PRAGMA page_count") * page - free_bytes;
  auto stmt = db->prepare(
      "SELECT s.tbl_name, sum(d.pgsize) AS bytes FROM dbstat d JOIN sqlite_schema s ON s.name = d.name "
      "GROUP BY s.tbl_name ORDER BY bytes DESC");
  if (!stmt) fail("dbstat: " + stmt.error().message);
  std::string shares;
  auto read = stmt->each([&](sql::Stmt& row) {
    const double share = 100.0 * static_cast<double>(row.int64(1)) / static_cast<double>(used);
    if (share < 0.5) return;
    char figure[128];
    std::snprintf(figure, sizeof figure, " %s=%.1f%%", row.text(0).c_str(), share);
    shares += figure;
  });
  if (!read) fail("dbstat: " + read.error().message);
  std::printf("%s used_mib=%.1f free_mib=%.1f text_mib=%.1f tables:%s\n", label.c_str(), mib(used),
              mib(free_bytes),
              mib(one_int(*db, "SELECT sum(length(CAST(text AS BLOB))) FROM files")), shares.c_str());
}

// The least a database answering word and trigram queries over the same passages holds: their
// text once, in a word table with SQLite's defaults, and a trigram table that keeps no text.
double bare_mib(const std::filesystem::path& index, const std::filesystem::path& folder) {
  const std::filesystem::path bare = folder / "bare.sqlite";
  {
    auto db = sql::Db::open(bare, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!db) fail("bare database: " + db.error().message);
    auto attach = db->prepare("ATTACH ?1 AS source");
    if (!attach) fail("bare database: " + attach.error().message);
    if (auto attached = attach->bind(1, index.string()).run(); !attached) {
      fail("bare database: " + attached.error().message);
    }
    auto made = db->exec(
        "PRAGMA journal_mode=OFF; "
        "CREATE VIRTUAL TABLE words USING fts5(title, body); "
        "CREATE VIRTUAL TABLE pieces USING fts5(title, body, content='', tokenize='trigram remove_diacritics 1'); "
        "BEGIN; "
        "INSERT INTO words(rowid, title, body) SELECT id, title, body FROM source.passages; "
        "INSERT INTO pieces(rowid, title, body) SELECT id, title, body FROM source.passages; "
        "COMMIT;");
    if (!made) fail("bare database: " + made.error().message);
  }
  const double size = mib(static_cast<std::int64_t>(std::filesystem::file_size(bare)));
  std::filesystem::remove(bare);
  return size;
}

// The most disk the index's files take while a job runs: the database file, its log and the log's
// index together, and the log alone, read every 50 ms on a thread of its own.
class DiskPeak {
 public:
  explicit DiskPeak(std::filesystem::path index) : index_(std::move(index)) {}
  ~DiskPeak() { stop(); }

  void start() {
    running_ = true;
    thread_ = std::thread([this] {
      while (running_) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    sample();
  }
  std::int64_t peak_total() const { return peak_total_; }
  std::int64_t peak_log() const { return peak_log_; }

 private:
  // The bytes a file takes on the disk (its blocks), none when it is not there.
  static std::int64_t on_disk(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : 0;
  }
  void sample() {
    const std::int64_t log = on_disk(index_.string() + "-wal");
    const std::int64_t total = on_disk(index_.string()) + log + on_disk(index_.string() + "-shm");
    peak_total_ = std::max(peak_total_.load(), total);
    peak_log_ = std::max(peak_log_.load(), log);
  }

  std::filesystem::path index_;
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> peak_total_{0};
  std::atomic<std::int64_t> peak_log_{0};
  std::thread thread_;
};

// Times from start to the first `status` answer over several starts; prints min, median and max.
void time_starts(const std::string& label, const std::filesystem::path& events, const std::filesystem::path& index,
                 bool cold) {
  constexpr int kStarts = 5;
  std::vector<double> ms;
  for (int i = 0; i < kStarts; ++i) {
    if (cold) evict(index);
    auto started = Clock::now();
    auto program = start(events, index);
    ask(*program, "status");
    ms.push_back(seconds_since(started) * 1000);
    program->close_stdin();
    while (!program->wait_exit(std::chrono::hours(1))) {
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s first_status_%s_ms min=%.1f median=%.1f max=%.1f (%d starts)\n", label.c_str(),
              cold ? "cold" : "warm", ms.front(), ms[ms.size() / 2], ms.back(), kStarts);
}

// The processor time the process has used so far, in seconds (user and system, from /proc).
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends with the last ')': utime and stime are the
  // 12th and 13th of them.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A start as the application makes one every morning: the first `status`, the user's pause before
// typing, the first search and the same search again; then the processor time the program spent
// until its start-up work was done (the whole-file check, when it is due). Cold: the database
// files dropped from the page cache before each start; warm: as the last start left them.
void time_first_search(const std::string& label, const std::filesystem::path& events,
                       const std::filesystem::path& index, const std::string& word, bool cold) {
  constexpr int kStarts = 3;
  constexpr auto kPause = std::chrono::seconds(3);
  std::vector<double> first;
  std::vector<double> next;
  std::vector<double> cpu;
  for (int i = 0; i < kStarts; ++i) {
    if (cold) evict(index);
    auto program = start(events, index, ChildProcess::Pipe{});
    ask(*program, "status");
    std::this_thread::sleep_for(kPause);
    for (auto* times : {&first, &next}) {
      const auto started = Clock::now();
      ask(*program, "search", {{"q", word}});
      times->push_back(seconds_since(started) * 1000);
    }
    wait_for_check(*program);
    cpu.push_back(cpu_seconds(program->pid()));
    program->close_stdin();
    while (!program->wait_exit(std::chrono::hours(1))) {
    }
  }
  for (auto* times : {&first, &next, &cpu}) std::sort(times->begin(), times->end());
  std::printf("%s %s_start first_search_ms min=%.1f median=%.1f max=%.1f next_search_ms min=%.1f median=%.1f "
              "max=%.1f start_cpu_s median=%.2f max=%.2f (q=%s, %d starts)\n",
              label.c_str(), cold ? "cold" : "warm", first.front(), first[kStarts / 2], first.back(), next.front(),
              next[kStarts / 2], next.back(), cpu[kStarts / 2], cpu.back(), word.c_str(), kStarts);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path events;
  std::string label = "index";
  std::filesystem::path kept_index;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--events") events = std::filesystem::absolute(argv[i + 1]);  // the program takes absolute paths
    if (option == "--label") label = argv[i + 1];
    if (option == "--index") kept_index = std::filesystem::absolute(argv[i + 1]);
  }
  if (events.empty()) {
    std::fprintf(stderr, "usage: zemly-index-bench --events DIR [--label TEXT] [--index DIR/meetings.sqlite]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
  zemly::testing::TempDir work;
  const std::filesystem::path index = kept_index.empty() ? work / "meetings.sqlite" : kept_index;

  double first_scan_s = 0;
  double rebuild_peak = 0;
  std::uint64_t meetings = 0;
  DiskPeak disk(index);
  {
    auto program = start(events, index, ChildProcess::Pipe{});
    disk.start();
    Timed first = timed_ask(*program, "scan");
    disk.stop();
    first_scan_s = first.seconds;
    meetings = first.result.value("seen", 0);
    rebuild_peak = peak_mib(program->pid());
    wait_for_rest(*program, index);
    program->close_stdin();
    while (!program->wait_exit(std::chrono::hours(1))) {
    }
  }
  double db_mib = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ignored;
    auto size = std::filesystem::file_size(index.string() + suffix, ignored);
    if (!ignored) db_mib += mib(static_cast<std::int64_t>(size));
  }
  std::printf("%s meetings=%llu\n", label.c_str(), static_cast<unsigned long long>(meetings));
  std::printf("%s first_scan_s=%.2f database_mib=%.1f peak_rss_mib=%.1f\n", label.c_str(), first_scan_s, db_mib,
              rebuild_peak);
  std::printf("%s first_scan_peak_disk_mib=%.1f (file and log together) peak_log_mib=%.1f\n", label.c_str(),
              mib(disk.peak_total()), mib(disk.peak_log()));
  const double bare = bare_mib(index, work.path());
  std::printf("%s database_mib=%.1f bare_fts5_mib=%.1f x_bare=%.2f\n", label.c_str(), db_mib, bare, db_mib / bare);
  print_tables(label, index);

  time_starts(label, events, index, true);
  time_starts(label, events, index, false);
  time_first_search(label, events, index, "budget", true);
  time_first_search(label, events, index, "budget", false);

  auto program = start(events, index);
  Timed unchanged = timed_ask(*program, "scan");
  std::filesystem::path transcript = some_transcript(events);
  auto original_size = std::filesystem::file_size(transcript);
  auto original_time = std::filesystem::last_write_time(transcript);
  std::ofstream(transcript, std::ios::app) << "[23:59:59] YOU: one more line\n";
  Timed one_changed = timed_ask(*program, "scan");
  // The generated folders stay as generated, modification time included.
  std::filesystem::resize_file(transcript, original_size);
  std::filesystem::last_write_time(transcript, original_time);
  double steady_peak = peak_mib(program->pid());
  program->close_stdin();
  while (!program->wait_exit(std::chrono::hours(1))) {
  }

  std::printf("%s no_change_scan_ms=%.1f (program's own ms=%d, unchanged=%d)\n", label.c_str(),
              unchanged.seconds * 1000, unchanged.result.value("ms", -1), unchanged.result.value("unchanged", -1));
  std::printf("%s one_changed_scan_ms=%.1f (changed=%d)\n", label.c_str(), one_changed.seconds * 1000,
              one_changed.result.value("changed", -1));
  std::printf("%s steady_peak_rss_mib=%.1f\n", label.c_str(), steady_peak);
  return 0;
}
