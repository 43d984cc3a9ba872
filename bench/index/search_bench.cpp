// Search bench: times the index program's query methods over one tier of generated meeting folders
// and, on the same folders in the same run, two baselines: `rg -l -i WORD` over the folders and the
// plain FTS5 word query alone. Prints one line of figures per query class.
//
//   zemly-search-bench --events DIR --index DIR/meetings.sqlite [--samples N] [--golden FILE] [--class NAME]
//
// The index is brought up to date by a scan first. Query words are sampled from the
// index's own vocabulary with a fixed seed, so two runs on the same folders ask the same queries.
//
// With --golden, every answer is checked byte for byte against FILE (one line per query: class,
// params and the SHA-256 of the answer line); a missing FILE is written from this run's answers.
// A differing answer fails the bench, so a speed-up can never change what the program answers.
//
// With --class, only that class is timed (after the golden check of every class), so that a
// profile of the run shows its costs alone.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "index/list.h"
#include "index/memory.h"
#include "index/passages.h"
#include "index/scan.h"
#include "index/search.h"
#include "index/state.h"
#include "index/store.h"

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
  std::filesystem::path events;
  std::filesystem::path index;
  std::size_t samples = 20;
  std::filesystem::path golden;
  std::string only_class;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "search bench: %s\n", message.c_str());
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--events") {
      options.events = argv[i + 1];
    } else if (key == "--index") {
      options.index = argv[i + 1];
    } else if (key == "--samples") {
      options.samples = std::stoul(argv[i + 1]);
    } else if (key == "--golden") {
      options.golden = argv[i + 1];
    } else if (key == "--class") {
      options.only_class = argv[i + 1];
    } else {
      fail("unknown option " + key);
    }
  }
  if (options.events.empty() || options.index.empty() || options.samples == 0) {
    fail("usage: zemly-search-bench --events DIR --index DIR/meetings.sqlite [--samples N] [--golden FILE] [--class NAME]");
  }
  return options;
}

// Peak resident memory: reset before a phase, read after it.
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  double p50 = 0;
  double p95 = 0;
};

// Nearest-rank percentiles.
Figures percentiles(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto rank = [&](double p) {
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(times.size())));
    return times[std::max<std::size_t>(index, 1) - 1];
  };
  return {rank(0.50), rank(0.95)};
}

struct Quiet : scan::ScanObserver {
  void progress(std::uint64_t, std::uint64_t) override {}
};

// Brings the index in line with the folders: a full scan the first time, a quick no-change scan
// on later runs over the same tier.
void update_index(store::Store& store, const Options& options) {
  Quiet quiet;
  const auto start = Clock::now();
  auto report = scan::scan(store, options.events, 16 * 1024 * 1024, quiet);
  if (!report) fail("the scan failed");
  std::printf("search scan meetings=%llu added=%llu ms=%.0f\n", static_cast<unsigned long long>(report->seen),
              static_cast<unsigned long long>(report->added), elapsed_ms(start));
}

sql::Stmt prepare(sql::Db& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) fail(stmt.error().message + " in " + sql);
  return std::move(*stmt);
}

std::int64_t scalar(sql::Db& db, const std::string& sql) {
  sql::Stmt stmt = prepare(db, sql);
  if (auto row = stmt.step(); !row || !*row) fail("no row from " + sql);
  return stmt.int64(0);
}

// The index's words (plain ASCII letters, five or more) with the number of passages holding them.
struct Word {
  std::string text;
  std::int64_t passages;
};

std::vector<Word> vocabulary(sql::Db& db) {
  if (auto made = db.exec("CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, 'passages_word', 'row')"); !made) {
    fail(made.error().message);
  }
  std::vector<Word> words;
  sql::Stmt stmt = prepare(db, "SELECT term, doc FROM temp.vocab WHERE length(term) >= 5 ORDER BY doc, term");
  auto read = stmt.each([&](sql::Stmt&) {
    const std::string term = stmt.text(0);
    if (std::all_of(term.begin(), term.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.push_back({term, stmt.int64(1)});
    }
  });
  if (!read || words.empty()) fail("the index has no words to ask for");
  return words;
}

// The index's commonest words of any length (plain ASCII letters), commonest first.
std::vector<std::string> commonest(sql::Db& db, std::size_t count) {
  std::vector<std::string> words;
  sql::Stmt stmt = prepare(db, "SELECT term FROM temp.vocab ORDER BY doc DESC, term");
  auto read = stmt.each([&](sql::Stmt&) -> sql::Sql<void> {
    const std::string term = stmt.text(0);
    if (words.size() < count && std::all_of(term.begin(), term.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.push_back(term);
    }
    return {};
  });
  if (!read || words.empty()) fail("the index has no common words");
  return words;
}

// The queries of a run must match the golden answers whichever compiler built the bench: an
// expression makes at most one draw, since compilers order the operands of `+` differently.
class Sampler {
 public:
  explicit Sampler(std::size_t samples) : samples_(samples) {}

  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[random_() % items.size()];
  }
  // `samples` texts made by `make`.
  std::vector<std::string> queries(const std::function<std::string()>& make) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < samples_; ++i) out.push_back(make());
    return out;
  }
  std::size_t below(std::size_t bound) { return random_() % bound; }

 private:
  std::size_t samples_;
  std::mt19937 random_{20250101};
};

// Words whose passage count lies in [low, high]; when there are fewer than `at_least`, the words
// with the nearest counts from `low` on.
std::vector<std::string> band(const std::vector<Word>& words, std::int64_t low, std::int64_t high, std::size_t at_least) {
  auto first = std::lower_bound(words.begin(), words.end(), low,
                                [](const Word& w, std::int64_t n) { return w.passages < n; });
  std::vector<std::string> out;
  for (auto w = first; w != words.end() && (w->passages <= high || out.size() < at_least); ++w) out.push_back(w->text);
  if (out.empty()) out.push_back(words.back().text);
  return out;
}

// Two adjacent words of a random passage body, as a phrase.
std::string phrase(sql::Db& db, Sampler& sampler, std::int64_t passages) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    sql::Stmt stmt = prepare(db, "SELECT body FROM passages WHERE id = ?1 AND body IS NOT NULL");
    stmt.bind(1, static_cast<std::int64_t>(1 + sampler.below(static_cast<std::size_t>(passages))));
    if (auto row = stmt.step(); !row || !*row) continue;
    const std::vector<std::string_view> runs = search::word_runs(stmt.text_view(0));
    if (runs.size() < 2) continue;
    const std::size_t at = sampler.below(runs.size() - 1);
    return "\"" + std::string(runs[at]) + " " + std::string(runs[at + 1]) + "\"";
  }
  fail("no passage body to take a phrase from");
}

// A sentence as users type them: 4 to 16 words, each one of the commonest, or (with `mixed`) one
// word in three taken from `others`.
std::string sentence(Sampler& sampler, const std::vector<std::string>& common, const std::vector<std::string>& others,
                     bool mixed) {
  const std::size_t count = 4 + sampler.below(13);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += mixed && i % 3 == 1 ? sampler.pick(others) : sampler.pick(common);
  }
  return text;
}

// The first two letters of one of the words that has two.
std::string two_letters(Sampler& sampler, const std::vector<std::string>& words) {
  for (;;) {
    const std::string& word = sampler.pick(words);
    if (word.size() >= 2) return word.substr(0, 2);
  }
}

// `length` lower-case letters at random: a token no index holds.
std::string nonsense(Sampler& sampler, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + sampler.below(26));
  return text;
}

// Texts pasted into the search field, each within the query limits and one term or more of great
// length: a web address of about 1 KB built of the index's words, one 4,000-letter word, 16
// nonsense words of 1,000 letters, and 16 of 22 letters (each long enough to be matched near).
std::vector<std::string> long_tokens(Sampler& sampler, const std::vector<std::string>& words) {
  std::string address = "https://meetings.example.com/shared";
  while (address.size() < 1000) {
    if (sampler.below(4) == 0) {
      const std::string value = nonsense(sampler, 12);
      address += "&" + sampler.pick(words) + "=" + value;
    } else {
      address += "/" + sampler.pick(words);
    }
  }
  std::string many;
  for (std::size_t i = 0; i < search::kMaxTerms; ++i) many += (i > 0 ? " " : "") + nonsense(sampler, 1000);
  std::string word = nonsense(sampler, 4000);
  std::string shorter;
  for (std::size_t i = 0; i < search::kMaxTerms; ++i) shorter += (i > 0 ? " " : "") + nonsense(sampler, 22);
  return {address, word, many, shorter};
}

// A word with one inner letter changed to one it does not have there.
std::string typo(std::string word, Sampler& sampler) {
  const std::size_t at = 1 + sampler.below(word.size() - 2);
  word[at] = word[at] == 'x' ? 'q' : 'x';
  return word;
}

std::string with_accent(std::string word) {
  const std::size_t at = word.find_first_of("eao");
  if (at == std::string::npos) return word;
  const char* accented = word[at] == 'e' ? "\xC3\xA9" : word[at] == 'a' ? "\xC3\xA0" : "\xC3\xB6";
  return word.replace(at, 1, accented);
}

// Filters that keep about half of the meetings: from the middle date on, and when the index has
// people, those with a person whose name starts like the first one's.
json meeting_filters(sql::Db& db) {
  json filters = {{"from", scalar(db, "SELECT date_ms FROM meetings ORDER BY date_ms LIMIT 1 OFFSET "
                                      "(SELECT count(*) / 2 FROM meetings)")}};
  sql::Stmt person = prepare(db, "SELECT key FROM people ORDER BY key LIMIT 1");
  if (auto row = person.step(); row && *row) filters["person"] = person.text(0).substr(0, 2);
  return filters;
}

struct QueryClass {
  std::string name;
  std::vector<json> params;
  std::function<method::Result(store::Reader&, const json&)> method;
};

std::vector<json> search_params(const std::vector<std::string>& queries, const json& filters = nullptr) {
  std::vector<json> out;
  for (const std::string& q : queries) {
    json params = {{"q", q}};
    if (!filters.is_null()) params["filters"] = filters;
    out.push_back(std::move(params));
  }
  return out;
}

// Times one call per params; the answer is serialised as the program would write it.
std::vector<double> time_class(store::Reader& reader, const QueryClass& query_class) {
  std::vector<double> times;
  for (const json& params : query_class.params) {
    const auto start = Clock::now();
    auto answer = query_class.method(reader, params);
    if (!answer) fail("query failed in class " + query_class.name + ": " + params.dump());
    const std::string line = state::to_line(*answer);
    times.push_back(elapsed_ms(start));
    if (line.empty()) fail("empty answer");
  }
  return times;
}

double run_rg(const std::string& word, const std::filesystem::path& events) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"rg", "-l", "-i", "--", word, events.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) fail("cannot start rg");
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = elapsed_ms(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) fail("rg failed for " + word);
  return ms;
}

double run_fts(sql::Db& db, const std::string& word) {
  const auto start = Clock::now();
  sql::Stmt stmt = prepare(db, "SELECT rowid FROM passages_word WHERE passages_word MATCH ?1");
  stmt.bind(1, search::quoted(word));
  std::int64_t rows = 0;
  if (!stmt.each([&](sql::Stmt&) { ++rows; })) fail("plain FTS5 query failed");
  return elapsed_ms(start);
}

// FTS5's own ranking of a query's words, and nothing else: its bm25 (title weighted as search
// weighs it) over the OR of the query's terms, the last one a prefix as search makes it, best
// first, as many rows as an answer shows passages. When every term of a sentence is common none is
// left out, and this is the ranking search has to match.
double run_fts_bm25(sql::Db& db, const std::string& q) {
  const std::vector<search::Term> terms = search::split_terms(q);
  const std::string expression = search::word_expression(terms, std::vector<bool>(terms.size(), false));
  const auto start = Clock::now();
  sql::Stmt stmt = prepare(db,
                           "SELECT rowid, bm25(passages_word, 10.0, 1.0) FROM passages_word WHERE passages_word MATCH ?1 "
                           "ORDER BY 2 LIMIT 60");
  stmt.bind(1, expression);
  std::int64_t rows = 0;
  if (!stmt.each([&](sql::Stmt&) { ++rows; })) fail("FTS5 bm25 query failed");
  return elapsed_ms(start);
}

// One line of a golden file: the class, the params and the hash of the answer line.
std::string golden_line(const QueryClass& query_class, const json& params, const std::string& answer) {
  return query_class.name + "\t" + params.dump() + "\t" + passages::sha(answer);
}

std::string answer_line(store::Reader& reader, const QueryClass& query_class, const json& params) {
  auto answer = query_class.method(reader, params);
  return answer ? state::to_line(*answer) : "error";
}

// Writes the golden file from this run's answers, or checks this run's answers against it.
void golden(store::Reader& reader, const std::vector<QueryClass>& classes, const std::filesystem::path& path) {
  std::vector<std::string> lines;
  for (const QueryClass& query_class : classes) {
    for (const json& params : query_class.params) {
      lines.push_back(golden_line(query_class, params, answer_line(reader, query_class, params)));
    }
  }
  std::ifstream in(path);
  if (!in) {
    std::ofstream out(path);
    for (const std::string& line : lines) out << line << "\n";
    if (!out.flush()) fail("cannot write " + path.string());
    std::printf("search golden written=%zu file=%s\n", lines.size(), path.c_str());
    return;
  }
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
    if (i < lines.size() && i < expected.size() && lines[i] == expected[i]) continue;
    ++differ;
    std::fprintf(stderr, "search bench: golden answer differs: %s\n",
                 i < expected.size() ? expected[i].c_str() : lines[i].c_str());
  }
  std::printf("search golden checked=%zu differ=%zu\n", lines.size(), differ);
  if (differ > 0) fail("answers differ from " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
  memory::keep_freed_memory();  // as the program does
  const Options options = parse_options(argc, argv);
  auto opened = store::Store::open(options.index);
  if (!opened) fail("cannot open the index");
  update_index(opened->first, options);
  auto reader = opened->first.reader(store::Store::Helper::one);
  if (!reader) fail("cannot open a read connection");
  sql::Db& db = reader->db();

  const std::int64_t meetings = scalar(db, "SELECT count(*) FROM meetings");
  const std::int64_t passages = scalar(db, "SELECT count(*) FROM passages");
  const std::vector<Word> words = vocabulary(db);
  Sampler sampler(options.samples);

  const std::vector<std::string> rare = band(words, 1, 3, options.samples);
  const std::vector<std::string> middle =
      band(words, std::max<std::int64_t>(2, passages / 1000), std::max<std::int64_t>(3, passages / 50), options.samples);
  std::vector<std::string> common;
  for (std::size_t i = 0; i < options.samples && i < words.size(); ++i) common.push_back(words[words.size() - 1 - i].text);

  const std::vector<std::string> rare_queries = sampler.queries([&] { return sampler.pick(rare); });
  const std::vector<std::string> common_queries = sampler.queries([&] { return sampler.pick(common); });
  const json filters = meeting_filters(db);
  // The words of the user-typed shapes: the commonest, as in "what about the budget for the next".
  const std::vector<std::string> top = commonest(db, 40);

  const std::vector<QueryClass> classes = {
      {"rare_word", search_params(rare_queries), search::search_method},
      {"common_word", search_params(common_queries), search::search_method},
      {"two_terms", search_params(sampler.queries([&] {
         const std::string second = sampler.pick(middle);
         return sampler.pick(middle) + " " + second;
       })),
       search::search_method},
      {"phrase", search_params(sampler.queries([&] { return phrase(db, sampler, passages); })), search::search_method},
      {"prefix_2", search_params(sampler.queries([&] {
         const std::string prefix = sampler.pick(middle).substr(0, 2);
         return sampler.pick(middle) + " " + prefix;
       })),
       search::search_method},
      {"typo_near", search_params(sampler.queries([&] { return typo(sampler.pick(middle), sampler); })), search::search_method},
      {"accent_variant", search_params(sampler.queries([&] { return with_accent(sampler.pick(middle)); })), search::search_method},
      {"filtered", search_params(sampler.queries([&] { return sampler.pick(middle); }), filters), search::search_method},
      {"list_page", [&] {
         std::vector<json> pages;
         const char* sorts[] = {"date", "length", "images"};
         for (std::size_t i = 0; i < options.samples; ++i) {
           pages.push_back({{"limit", 100}, {"offset", 100 * sampler.below(static_cast<std::size_t>(meetings / 100 + 1))},
                            {"sort", sorts[i % 3]}});
         }
         return pages;
       }(), list::list_meetings_method},
      // Queries as users type them, and pasted text.
      {"common_sentence", search_params(sampler.queries([&] { return sentence(sampler, top, middle, false); })),
       search::search_method},
      {"mixed_sentence", search_params(sampler.queries([&] { return sentence(sampler, top, middle, true); })),
       search::search_method},
      {"commonest_word", search_params(sampler.queries([&] { return sampler.pick(top); })), search::search_method},
      {"word_prefix_2", search_params(sampler.queries([&] {
         const std::string prefix = two_letters(sampler, top);
         return sampler.pick(top) + " " + prefix;
       })),
       search::search_method},
      {"long_token", search_params(long_tokens(sampler, middle)), search::search_method},
  };

  if (!options.golden.empty()) golden(*reader, classes, options.golden);

  // Baselines over the same words as the single-word classes.
  std::vector<double> rg_times;
  std::vector<double> fts_times;
  for (const auto* list : {&rare_queries, &common_queries}) {
    for (const std::string& word : *list) {
      rg_times.push_back(run_rg(word, options.events));
      fts_times.push_back(run_fts(db, word));
    }
  }
  const Figures rg = percentiles(rg_times);
  const Figures fts = percentiles(fts_times);
  std::printf("search meetings=%lld passages=%lld baseline=rg p50_ms=%.2f p95_ms=%.2f\n", static_cast<long long>(meetings),
              static_cast<long long>(passages), rg.p50, rg.p95);
  std::printf("search meetings=%lld passages=%lld baseline=fts5_word p50_ms=%.2f p95_ms=%.2f\n",
              static_cast<long long>(meetings), static_cast<long long>(passages), fts.p50, fts.p95);
  // The floor of a sentence of common words: FTS5 ranking the same sentences by itself.
  for (const QueryClass& query_class : classes) {
    if (query_class.name != "common_sentence") continue;
    if (!options.only_class.empty() && query_class.name != options.only_class) continue;
    std::vector<double> times;
    for (const json& params : query_class.params) times.push_back(run_fts_bm25(db, params["q"].get<std::string>()));
    const Figures figures = percentiles(times);
    std::printf("search meetings=%lld class=%s baseline=fts5_bm25 n=%zu p50_ms=%.2f p95_ms=%.2f p50_x_rg=%.3f "
                "p95_x_rg=%.3f\n",
                static_cast<long long>(meetings), query_class.name.c_str(), times.size(), figures.p50, figures.p95,
                figures.p50 / rg.p50, figures.p95 / rg.p95);
  }

  for (const QueryClass& query_class : classes) {
    if (!options.only_class.empty() && query_class.name != options.only_class) continue;
    reset_peak_memory();
    const Figures figures = percentiles(time_class(*reader, query_class));
    std::printf(
        "search meetings=%lld class=%s n=%zu p50_ms=%.2f p95_ms=%.2f p50_x_rg=%.3f p95_x_rg=%.3f p50_x_fts5=%.1f "
        "p95_x_fts5=%.1f peak_rss_mb=%.1f\n",
        static_cast<long long>(meetings), query_class.name.c_str(), query_class.params.size(), figures.p50, figures.p95,
        figures.p50 / rg.p50, figures.p95 / rg.p95, figures.p50 / fts.p50, figures.p95 / fts.p95, peak_memory_mb());
  }
  return 0;
}
