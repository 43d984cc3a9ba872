#include "index/word_score.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

#include "index/fts_segments.h"
#include "index/fts_walk.h"
#include "index/side_by_side.h"

namespace search {

namespace {

constexpr char kWalkFunction[] = "word_walk";
constexpr char kWalkPointer[] = "zemly_word_walk";

// The column weights of the word search: a word in the title counts ten times one in the body.
// Whole numbers: a row's weighted count is exact in any type, and its double is the one bm25()
// sums.
constexpr std::uint32_t kColumnWeights[] = {10, 1};

// The phrase that starts at `at`, quotes and prefix mark included, or empty when none does;
// `at` moves past it.
std::string_view phrase_at(std::string_view expression, std::size_t& at) {
  const std::size_t start = at;
  if (at >= expression.size() || expression[at] != '"') return {};
  // A quote inside a phrase is written twice.
  for (++at; at < expression.size(); ++at) {
    if (expression[at] != '"') continue;
    if (at + 1 < expression.size() && expression[at + 1] == '"') {
      ++at;
      continue;
    }
    ++at;
    if (expression.substr(at, 2) == " *") at += 2;
    return expression.substr(start, at - start);
  }
  return {};
}

}  // namespace

namespace {

// The phrases of an expression written as the word search writes it, as written; none for any
// other shape.
std::vector<std::string_view> written_phrases(std::string_view expression) {
  std::vector<std::string_view> written;
  std::size_t at = 0;
  while (true) {
    const std::string_view phrase = phrase_at(expression, at);
    if (phrase.empty()) return {};
    written.push_back(phrase);
    if (at == expression.size()) return written;
    if (expression.substr(at, 4) != " OR ") return {};
    at += 4;
  }
}

// The text of a phrase as written, without its quotes; none for a prefix.
std::optional<std::string> phrase_text(std::string_view written) {
  if (written.ends_with(" *")) return std::nullopt;
  std::string text;
  for (std::size_t at = 1; at + 1 < written.size(); ++at) {
    text += written[at];
    if (written[at] == '"') ++at;  // a quote inside is written twice
  }
  return text;
}

}  // namespace

std::vector<std::size_t> first_of_same(std::string_view expression, std::size_t phrases) {
  std::vector<std::size_t> first(phrases);
  for (std::size_t i = 0; i < phrases; ++i) first[i] = i;
  const std::vector<std::string_view> written = written_phrases(expression);
  if (written.size() != phrases) return first;
  for (std::size_t i = 0; i < phrases; ++i) {
    first[i] = static_cast<std::size_t>(std::find(written.begin(), written.end(), written[i]) - written.begin());
  }
  return first;
}

// What the walks of one expression share: the phrases are handed out one at a time to whichever
// walk asks first, longest list first, so that the last list taken is a short one; the first walk
// to start sets up the lists and the order.
struct PhraseTurns {
  std::once_flag set_up;
  std::vector<std::size_t> order;  // the phrases to walk (no repeat), longest list first
  // Per phrase, the one term it is where it is one (not a prefix): its list can be read from the
  // segments.
  std::vector<std::optional<std::string>> terms;
  std::atomic<std::size_t> next{0};
};

// One connection's walk of the expression's phrases, handed to word_walk.
struct PhraseWalk {
  WordScores* scores;
  std::string_view expression;
  PhraseTurns* turns;
  WordScores::Seen* seen;
  sql::Db* db;
  bool done = false;
  sqlite3_int64 rows = 0;    // the table's rows and tokens
  sqlite3_int64 tokens = 0;
  std::uint32_t phrase = 0;  // the phrase being walked
  int phrase_size = 0;       // its tokens
  std::int64_t matched = 0;  // its rows so far
  // Its held rows so far: the walk's own until the list is done, where two walks side by side
  // would each write beside the other's for every row.
  std::vector<WordScores::Entry> list = {};
  std::size_t range = 0;     // where its last row stood among the ranges
  // The table's segments, read in the statement's own transaction.
  std::optional<FtsSegments> segments = std::nullopt;

  // One row of the phrase's list: its id and its position list.
  void take(std::int64_t rowid, const Positions& positions) {
    ++matched;
    const auto slot = scores->slot(rowid, range);
    if (!slot) return;
    static_assert(std::size(kColumnWeights) == WordScores::kColumns);
    std::uint32_t count = 0;
    std::array<int, WordScores::kColumns>& least = seen->least[*slot];
    each_position(positions, static_cast<int>(WordScores::kColumns), [&](int column, int offset) {
      count += kColumnWeights[static_cast<std::size_t>(column)];
      least[static_cast<std::size_t>(column)] = std::max(least[static_cast<std::size_t>(column)], offset + phrase_size);
    });
    list.push_back({static_cast<std::uint32_t>(*slot), count});
    seen->held[*slot] = 1;
  }

  // The phrase's list: read from the segments where it can be, else walked by FTS5.
  int walk_list(const Fts5ExtensionApi* api, Fts5Context* fts) {
    return each_row(
        api, fts, static_cast<int>(phrase), segments ? &*segments : nullptr, turns->terms[phrase],
        [this](std::int64_t rowid, const Positions& positions) { take(rowid, positions); },
        [this] {
          list.clear();
          matched = 0;
          range = 0;
        });
  }

  int all(const Fts5ExtensionApi* api, Fts5Context* fts) {
    if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
    if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
    const auto phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    int failed = SQLITE_OK;
    std::call_once(turns->set_up, [&] {
      scores->matched_.assign(phrases, 0);
      scores->lists_.assign(phrases, {});
      scores->list_of_ = first_of_same(expression, phrases);
      failed = order_turns(api, fts, phrases);
      if (failed == SQLITE_OK) failed = find_terms(api, fts, phrases);
    });
    if (failed != SQLITE_OK) return failed;
    auto opened = FtsSegments::open(*db, "passages_word");
    if (!opened) return opened.error().code;
    segments = std::move(*opened);
    for (std::size_t turn = turns->next++; turn < turns->order.size(); turn = turns->next++) {
      // A second walk's marks are made at its first turn, on its own thread.
      if (seen->held.empty()) {
        seen->least.assign(scores->slots_, {});
        seen->held.assign(scores->slots_, 0);
      }
      phrase = static_cast<std::uint32_t>(turns->order[turn]);
      phrase_size = api->xPhraseSize(fts, static_cast<int>(phrase));
      // No more rows than slots: the list is never moved as it grows.
      list.clear();
      list.reserve(scores->slots_);
      matched = 0;
      range = 0;
      if (int rc = walk_list(api, fts); rc != SQLITE_OK) return rc;
      scores->matched_[phrase] = matched;
      scores->lists_[phrase] = std::move(list);
    }
    return SQLITE_OK;
  }

  // The phrases to walk, longest list first as far as their first rows tell (see
  // estimated_rows). A repeat's list is its first's: its rows and counts, and what it shows of
  // each row's size.
  int order_turns(const Fts5ExtensionApi* api, Fts5Context* fts, std::size_t phrases) {
    std::vector<double> rows(phrases, 0.0);
    const std::int64_t first = scores->ranges_.empty() ? 0 : scores->ranges_.front().first;
    const double span = scores->ranges_.empty() ? 1.0 : static_cast<double>(scores->ranges_.back().second - first + 1);
    for (std::size_t phrase = 0; phrase < phrases; ++phrase) {
      if (scores->list_of_[phrase] != phrase) continue;
      turns->order.push_back(phrase);
      if (int rc = estimated_rows(api, fts, static_cast<int>(phrase), first, span, rows[phrase]); rc != SQLITE_OK) return rc;
    }
    std::stable_sort(turns->order.begin(), turns->order.end(), [&](std::size_t a, std::size_t b) { return rows[a] > rows[b]; });
    return SQLITE_OK;
  }

  // The term of each phrase that is one, by the table's own tokenizer.
  int find_terms(const Fts5ExtensionApi* api, Fts5Context* fts, std::size_t phrases) {
    turns->terms.assign(phrases, std::nullopt);
    const std::vector<std::string_view> written = written_phrases(expression);
    if (written.size() != phrases) return SQLITE_OK;
    for (std::size_t phrase = 0; phrase < phrases; ++phrase) {
      const std::optional<std::string> text = phrase_text(written[phrase]);
      if (!text) continue;
      if (int rc = one_term(api, fts, *text, turns->terms[phrase]); rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
};

namespace {

// The statement that runs one walk on the connection.
sql::Sql<sql::Stmt> walk_statement(sql::Db& db) {
  return prepare_walk<PhraseWalk, kWalkFunction, kWalkPointer>(db, "passages_word");
}

sql::Sql<void> run_walk(sql::Stmt& stmt, const std::string& expression, PhraseWalk& walk) {
  stmt.bind(1, expression).bind_pointer(2, &walk, kWalkPointer);
  return stmt.each([](sql::Stmt&) {});
}

}  // namespace

WordScores::WordScores(const IdRanges& ranges) : ranges_(ranges) {
  for (const auto& [first, last] : ranges_) {
    base_.push_back(slots_);
    slots_ += static_cast<std::size_t>(last - first) + 1;
  }
  seen_.least.assign(slots_, {});
  seen_.held.assign(slots_, 0);
}

sql::Sql<WordScores> WordScores::walk(sql::Db& db, const std::string& expression, const IdRanges& ranges,
                                      sql::Db* helper) {
  auto stmt = walk_statement(db);
  if (!stmt) return common::err(stmt.error());
  WordScores scores(ranges);
  PhraseTurns turns;
  PhraseWalk walk{&scores, expression, &turns, &scores.seen_, &db};
  if (helper == nullptr) {
    if (auto read = run_walk(*stmt, expression, walk); !read) return common::err(read.error());
  } else {
    auto helper_stmt = walk_statement(*helper);
    if (!helper_stmt) return common::err(helper_stmt.error());
    Seen seen;  // made by the second walk, if it walks a list
    PhraseWalk helper_walk{&scores, expression, &turns, &seen, helper};
    std::optional<sql::Sql<void>> helper_read;
    std::optional<sql::Sql<void>> read;
    side_by_side(
        true, [&] { helper_read = run_walk(*helper_stmt, expression, helper_walk); },
        [&] { read = run_walk(*stmt, expression, walk); });
    if (!*read) return common::err(read->error());
    if (!*helper_read) return common::err(helper_read->error());
    // Both read the same rows: a row is held where either walk met it, and shows the larger size.
    for (std::size_t slot = 0; slot < seen.held.size(); ++slot) {
      scores.seen_.held[slot] |= seen.held[slot];
      for (std::size_t column = 0; column < kColumns; ++column) {
        scores.seen_.least[slot][column] = std::max(scores.seen_.least[slot][column], seen.least[slot][column]);
      }
    }
  }
  if (!walk.done) return scores;  // no row matches
  for (std::size_t phrase = 0; phrase < scores.list_of_.size(); ++phrase) {
    scores.matched_[phrase] = scores.matched_[scores.list_of_[phrase]];
  }
  scores.bm25_.emplace(walk.rows, walk.tokens, scores.matched_);
  return scores;
}

std::size_t WordScores::held_rows() const {
  return static_cast<std::size_t>(std::count(seen_.held.begin(), seen_.held.end(), std::uint8_t{1}));
}

std::uint32_t WordScores::count(std::size_t phrase, std::uint32_t slot) const {
  const std::vector<Entry>& list = lists_[list_of_[phrase]];
  const auto found = std::lower_bound(list.begin(), list.end(), slot, [](const Entry& e, std::uint32_t s) { return e.slot < s; });
  return found != list.end() && found->slot == slot ? found->count : 0;
}

double WordScores::score(std::size_t kept, std::int64_t size) const {
  const std::uint32_t slot = kept_[kept];
  const double length = bm25_->length_part(static_cast<double>(size));
  // In phrase order, each phrase the row holds, as bm25() sums them.
  double score = 0.0;
  for (std::size_t phrase = 0; phrase < list_of_.size(); ++phrase) {
    if (const std::uint32_t count = this->count(phrase, slot); count > 0) {
      score += bm25_->term_at(phrase, static_cast<double>(count), length);
    }
  }
  return -1.0 * score;
}

std::vector<double> WordScores::bounds() const {
  // Per slot: the kept row's number plus one (0: not kept), and per kept row its length part.
  std::vector<std::uint32_t> kept_number(slots_, 0);
  std::vector<double> length(kept_.size());
  for (std::size_t kept = 0; kept < kept_.size(); ++kept) {
    kept_number[kept_[kept]] = static_cast<std::uint32_t>(kept + 1);
    int least = 0;
    for (int tokens : seen_.least[kept_[kept]]) least += tokens;
    length[kept] = bm25_->length_part(static_cast<double>(least));
  }
  // Phrase by phrase, so that each list is read once and in order, where going through each row's
  // phrases read as many scattered counts as the query has phrases.
  std::vector<double> sum(kept_.size(), 0.0);
  for (std::size_t phrase = 0; phrase < list_of_.size(); ++phrase) {
    for (const Entry& entry : lists_[list_of_[phrase]]) {
      if (const std::uint32_t number = kept_number[entry.slot]; number > 0) {
        sum[number - 1] += bm25_->term_at(phrase, static_cast<double>(entry.count), length[number - 1]);
      }
    }
  }
  for (double& bound : sum) bound = -1.0 * bound;
  return sum;
}

}  // namespace search
