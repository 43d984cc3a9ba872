#include "index/search.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <numeric>
#include <memory>
#include <optional>
#include <span>
#include <set>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/bm25.h"
#include "index/fts_walk.h"
#include "index/list.h"
#include "index/near_index.h"
#include "index/search_near.h"
#include "index/side_by_side.h"
#include "index/word_score.h"

namespace search {
namespace {

using nlohmann::json;
using common::err;

constexpr std::size_t kPassagesPerMeeting = 3;

constexpr char kCountFunction[] = "phrase_count";
constexpr char kCountPointer[] = "zemly_phrase_count";

// The rows holding a phrase, counted up to `limit`: phrase_count(passages_word, count) walks the
// rows of its query's phrase on its first row until the count reaches its limit.
struct PhraseCount {
  std::int64_t limit = 0;
  std::int64_t rows = 0;
  bool done = false;

  static int row(const Fts5ExtensionApi*, Fts5Context*, void* data) {
    auto* count = static_cast<PhraseCount*>(data);
    return ++count->rows < count->limit ? SQLITE_OK : SQLITE_DONE;  // DONE ends the walk without error
  }
  int all(const Fts5ExtensionApi* api, Fts5Context* fts) { return api->xQueryPhrase(fts, 0, this, row); }
};

// Counts the rows holding a term only until they pass the common share: a common word can match
// most passages. FTS5 walks them itself (a row through SQL cost three times as much, and a
// sentence of common words counts hundreds of thousands). Each word is counted once a search.
class CappedCount {
 public:
  static sql::Sql<CappedCount> prepare(sql::Db& db, std::int64_t passages) {
    auto stmt = prepare_walk<PhraseCount, kCountFunction, kCountPointer>(db, "passages_word");
    if (!stmt) return err(stmt.error());
    // The least count above the share.
    return CappedCount(std::move(*stmt), static_cast<std::int64_t>(std::floor(kCommonShare * static_cast<double>(passages))) + 1);
  }

  sql::Sql<std::int64_t> operator()(const Term& term) {
    if (const auto known = counted_.find(term.text); known != counted_.end()) return known->second;
    PhraseCount count{enough_};
    stmt_.bind(1, search::quoted(term.text)).bind_pointer(2, &count, kCountPointer);
    if (auto read = stmt_.each([](sql::Stmt&) {}); !read) return err(read.error());
    counted_.emplace(term.text, count.rows);
    return count.rows;
  }

 private:
  CappedCount(sql::Stmt stmt, std::int64_t enough) : stmt_(std::move(stmt)), enough_(enough) {}
  sql::Stmt stmt_;
  std::int64_t enough_;
  std::map<std::string, std::int64_t, std::less<>> counted_;
};

// Whether `rows` of the `passages` are more than the common share.
bool is_common(std::int64_t rows, std::int64_t passages) {
  return kCommonShare * static_cast<double>(passages) < static_cast<double>(rows);
}

// Which terms the common-term rule leaves out: plain terms found in more than the common share
// of all passages, unless that is every term. `count_of` gives the rows holding the term at an
// index, or at least enough of them to pass the share.
sql::Sql<std::vector<bool>> common_terms(const std::vector<Term>& terms, std::int64_t passages,
                                         const std::function<sql::Sql<std::int64_t>(std::size_t)>& count_of) {
  std::vector<bool> common(terms.size(), false);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].phrase) continue;
    // A word said twice in a sentence is counted once.
    const auto same = std::find(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(i), terms[i]);
    if (same != terms.begin() + static_cast<std::ptrdiff_t>(i)) {
      common[i] = common[static_cast<std::size_t>(same - terms.begin())];
      continue;
    }
    auto count = count_of(i);
    if (!count) return err(count.error());
    common[i] = is_common(*count, passages);
  }
  if (std::all_of(common.begin(), common.end(), [](bool c) { return c; })) common.assign(terms.size(), false);
  return common;
}

constexpr char kEstimateFunction[] = "term_estimate";
constexpr char kEstimatePointer[] = "zemly_term_estimate";

// The rows each phrase of an expression holds among the ids from `first` on, `span` of them, as
// the first rows of its list tell (estimated_rows): a look at a few rows of each list.
struct TermEstimates {
  std::int64_t first = 0;
  double span = 1.0;
  std::vector<double> rows = {};
  bool done = false;

  int all(const Fts5ExtensionApi* api, Fts5Context* fts) {
    rows.assign(static_cast<std::size_t>(api->xPhraseCount(fts)), 0.0);
    for (std::size_t phrase = 0; phrase < rows.size(); ++phrase) {
      if (int rc = estimated_rows(api, fts, static_cast<int>(phrase), first, span, rows[phrase]); rc != SQLITE_OK) {
        return rc;
      }
    }
    return SQLITE_OK;
  }
};

// How far past the common share the estimate of a term must be for it to be taken as common without
// counting it before the search walks every list whole: the first rows of a list tell its length
// only roughly (64 rows, an eighth either way), and a term taken for common that is not costs the
// walk of every other list whole. The words of such sentences stand at 1.2 to 17 times the share.
constexpr double kClearlyCommon = 1.25;

// Per term, whether the first rows of its list tell that it is found in well over the common
// share of the passages; none where a term is a phrase.
sql::Sql<std::vector<bool>> clearly_common(sql::Db& db, const std::vector<Term>& terms, std::int64_t passages,
                                           const IdRanges& ranges) {
  std::vector<bool> clearly(terms.size(), false);
  if (ranges.empty() || std::any_of(terms.begin(), terms.end(), [](const Term& t) { return t.phrase; })) return clearly;
  auto stmt = prepare_walk<TermEstimates, kEstimateFunction, kEstimatePointer>(db, "passages_word");
  if (!stmt) return err(stmt.error());
  TermEstimates estimates{ranges.front().first, static_cast<double>(ranges.back().second - ranges.front().first + 1)};
  std::string expression;
  for (const Term& term : terms) expression += (expression.empty() ? "" : " OR ") + search::quoted(term.text);
  stmt->bind(1, expression).bind_pointer(2, &estimates, kEstimatePointer);
  if (auto read = stmt->each([](sql::Stmt&) {}); !read) return err(read.error());
  if (!estimates.done) return clearly;  // no row holds any of them
  const double clear = kClearlyCommon * kCommonShare * static_cast<double>(passages);
  for (std::size_t i = 0; i < terms.size() && i < estimates.rows.size(); ++i) clearly[i] = estimates.rows[i] > clear;
  return clearly;
}

// Whether every term is a plain one that looks common: clearly so by the first rows of its list,
// else by its count. Then the common rule leaves out none of them (it drops none where every term
// is common), and the word search, which walks every list of them whole, counts their rows on its
// way (see search). A sentence of common words often holds a word or two near the share, whose
// first rows do not tell: those alone are counted first.
sql::Sql<bool> all_look_common(const std::vector<Term>& terms, std::int64_t passages, const std::vector<bool>& clearly,
                               CappedCount& count) {
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].phrase) return false;
    if (clearly[i]) continue;
    auto rows = count(terms[i]);
    if (!rows) return err(rows.error());
    if (!is_common(*rows, passages)) return false;
  }
  return true;
}

// The most pieces of a word that one run of `longest_run` characters can share: a run of n folded
// characters holds at most n - 2 pieces. Where the text folds alike for search and the trigram
// index, each character folds into one; elsewhere into at most kMostFolded.
std::size_t most_pieces(std::size_t longest_run, bool folds_alike) {
  const std::size_t folded = folds_alike ? longest_run : longest_run * common::text::kMostFolded;
  return folded > 2 ? folded - 2 : 0;
}

// What a search knows of every meeting: each one's date, and which meeting a passage belongs to
// without reading the passage. The scan adds a meeting's passages in one transaction, one after
// another, so each meeting's passage ids form a range that no other meeting's passage falls in;
// the ranges come from the passages' meeting index, two look-ups per meeting. Should two ranges
// overlap (passages written otherwise), each passage is looked up. What the near step knows of a
// meeting's text without reading it comes from the scan's meeting_text record; of a meeting
// without a row it knows nothing.
// All of it changes only when the writer commits: it is read once per version of the file and
// kept with the read connection (reading it for every search cost 5-7 ms at 2,000 meetings).
struct Catalog {
  struct Meeting {
    std::string id;
    std::int64_t date_ms;
    // Known only where its text is known to fold alike for search and the trigram index.
    std::optional<std::size_t> longest_run;
    // The most pieces of a word one of its runs can share; known where its record is.
    std::optional<std::size_t> most_pieces;
  };
  struct Range {
    std::int64_t first;
    std::int64_t last;
    std::size_t meeting;
  };
  std::vector<Meeting> meetings;
  std::unordered_map<std::string_view, std::size_t> number;  // views into meetings, filled once it is read
  std::vector<Range> ranges;                                  // by first passage
  bool overlapping = false;
  bool filling = false;  // the index is being filled anew (store::filling)

  static sql::Sql<std::shared_ptr<const Catalog>> read(sql::Db& db) {
    auto stmt = db.prepare(
        "SELECT m.id, m.date_ms, (SELECT min(p.id) FROM passages p WHERE p.meeting_id = m.id), "
        "(SELECT max(p.id) FROM passages p WHERE p.meeting_id = m.id), t.folds_alike, t.longest_run "
        "FROM meetings m LEFT JOIN meeting_text t ON t.meeting_id = m.id");
    if (!stmt) return err(stmt.error());
    auto catalog = std::make_shared<Catalog>();
    auto read = stmt->each([&](sql::Stmt&) {
      const std::size_t number = catalog->meetings.size();
      const bool folds_alike = !stmt->is_null(4) && stmt->int64(4) != 0;
      const auto longest = static_cast<std::size_t>(stmt->is_null(5) ? 0 : stmt->int64(5));
      catalog->meetings.push_back({stmt->text(0), stmt->int64(1), folds_alike ? std::optional(longest) : std::nullopt,
                                   stmt->is_null(5) ? std::nullopt : std::optional(most_pieces(longest, folds_alike))});
      if (!stmt->is_null(2)) catalog->ranges.push_back({stmt->int64(2), stmt->int64(3), number});
    });
    if (!read) return err(read.error());
    for (std::size_t i = 0; i < catalog->meetings.size(); ++i) catalog->number.emplace(catalog->meetings[i].id, i);
    std::sort(catalog->ranges.begin(), catalog->ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < catalog->ranges.size(); ++i) {
      if (catalog->ranges[i].first <= catalog->ranges[i - 1].last) catalog->overlapping = true;
    }
    auto filling = store::filling(db);
    if (!filling) return err(filling.error());
    catalog->filling = *filling;
    return std::shared_ptr<const Catalog>(std::move(catalog));
  }

  // The catalog of the connection's read snapshot: the one kept with the connection unless
  // another connection has committed since it was read.
  static sql::Sql<std::shared_ptr<const Catalog>> of_snapshot(sql::Db& db) {
    struct Kept {
      std::int64_t version;
      std::shared_ptr<const Catalog> catalog;
    };
    static constexpr const char* kName = "zemly_search_catalog";
    auto version_stmt = db.prepare("PRAGMA data_version");
    if (!version_stmt) return err(version_stmt.error());
    auto row = version_stmt->step();
    if (!row) return err(row.error());
    const std::int64_t version = version_stmt->int64(0);
    if (const auto* kept = static_cast<const Kept*>(sqlite3_get_clientdata(db.handle(), kName));
        kept != nullptr && kept->version == version) {
      return kept->catalog;
    }
    auto catalog = read(db);
    if (!catalog) return err(catalog.error());
    // The connection owns what it keeps from here on, and frees it when it closes, when it keeps a
    // newer catalog, or at once should it have no memory to keep it.
    sqlite3_set_clientdata(db.handle(), kName, std::make_unique<Kept>(Kept{version, *catalog}).release(),
                           [](void* data) { std::unique_ptr<Kept> owned(static_cast<Kept*>(data)); });
    return catalog;
  }
};

// The meetings of one search: the catalog, and whether the filters keep each meeting.
class Meetings {
 public:
  static sql::Sql<Meetings> read(sql::Db& db, const list::Filters& filters) {
    auto catalog = Catalog::of_snapshot(db);
    if (!catalog) return err(catalog.error());
    Meetings meetings;
    meetings.catalog_ = std::move(*catalog);
    const Catalog& known = *meetings.catalog_;
    meetings.kept_.assign(known.meetings.size(), filters.empty());
    if (!filters.empty()) {
      const list::Clause where = filters.clause();
      auto stmt = db.prepare("SELECT m.id FROM meetings m WHERE " + where.sql);
      if (!stmt) return err(stmt.error());
      list::bind_clause(*stmt, where, 1);
      auto read = stmt->each([&](sql::Stmt&) {
        if (const auto found = known.number.find(stmt->text_view(0)); found != known.number.end()) {
          meetings.kept_[found->second] = true;
        }
      });
      if (!read) return err(read.error());
    }
    for (std::size_t number = 0; number < known.meetings.size() && meetings.most_pieces_; ++number) {
      if (!meetings.kept_[number]) continue;
      const auto most = known.meetings[number].most_pieces;
      meetings.most_pieces_ = most ? std::optional(std::max(*meetings.most_pieces_, *most)) : std::nullopt;
    }
    if (known.overlapping) {
      auto lookup = db.prepare("SELECT meeting_id FROM passages WHERE id = ?1");
      if (!lookup) return err(lookup.error());
      meetings.lookup_.emplace(std::move(*lookup));
    }
    return meetings;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The number of the passage's meeting; kNone when no meeting holds it.
  sql::Sql<std::size_t> of(std::int64_t passage) {
    if (lookup_) {
      lookup_->bind(1, passage);
      auto row = lookup_->step();
      if (!row) return err(row.error());
      const auto found = *row ? catalog_->number.find(lookup_->text_view(0)) : catalog_->number.end();
      lookup_->reset();
      return found == catalog_->number.end() ? kNone : found->second;
    }
    const std::vector<Catalog::Range>& ranges = catalog_->ranges;
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), passage,
                                        [](std::int64_t id, const Catalog::Range& range) { return id < range.first; });
    if (after == ranges.begin() || std::prev(after)->last < passage) return kNone;
    return std::prev(after)->meeting;
  }

  // of(passage) for passages asked in ascending id order: `from` keeps the place among the ranges
  // where the last one was looked for, so that a walk over every passage searches for none.
  sql::Sql<std::size_t> of_ascending(std::int64_t passage, std::size_t& from) {
    if (lookup_) return of(passage);
    // Ranges that do not overlap: the first one to end at or after the passage holds it, or none does.
    const std::vector<Catalog::Range>& ranges = catalog_->ranges;
    while (from < ranges.size() && ranges[from].last < passage) ++from;
    if (from == ranges.size() || passage < ranges[from].first) return kNone;
    return ranges[from].meeting;
  }

  // The span of passage ids to walk, and where one piece of a word is enough to read a passage:
  // the meetings not known to fold alike. Ranges that overlap are joined; a passage of another
  // meeting caught in one is only read more than it needs to be.
  PieceQuery piece_query() const {
    PieceQuery query;
    const std::vector<Catalog::Range>& ranges = catalog_->ranges;
    if (ranges.empty()) return query;
    query.first = ranges.front().first;
    for (const Catalog::Range& range : ranges) {
      query.last = std::max(query.last, range.last);
      if (catalog_->meetings[range.meeting].longest_run) continue;
      if (!query.any_piece.empty() && range.first <= query.any_piece.back().second) {
        query.any_piece.back().second = std::max(query.any_piece.back().second, range.last);
      } else {
        query.any_piece.emplace_back(range.first, range.last);
      }
    }
    return query;
  }

  // The passage ids of every meeting: its ranges, joined where they overlap or touch.
  IdRanges passage_ranges() const {
    IdRanges joined;
    for (const Catalog::Range& range : catalog_->ranges) {
      if (!joined.empty() && range.first <= joined.back().second + 1) {
        joined.back().second = std::max(joined.back().second, range.last);
      } else {
        joined.emplace_back(range.first, range.last);
      }
    }
    return joined;
  }

  const std::string& id(std::size_t number) const { return catalog_->meetings[number].id; }
  bool filling() const { return catalog_->filling; }
  std::int64_t date(std::size_t number) const { return catalog_->meetings[number].date_ms; }
  // The meeting's longest word run, where its text is known to fold alike.
  std::optional<std::size_t> longest_run(std::size_t number) const { return catalog_->meetings[number].longest_run; }
  bool kept(std::size_t number) const { return kept_[number]; }
  std::size_t size() const { return catalog_->meetings.size(); }
  // The most pieces of a word that one run of a kept meeting can share; none when unknown.
  std::optional<std::size_t> most_pieces() const { return most_pieces_; }

 private:
  std::shared_ptr<const Catalog> catalog_;
  std::vector<bool> kept_;  // by the filters
  std::optional<std::size_t> most_pieces_ = 0;
  std::optional<sql::Stmt> lookup_;
};

// The word rows grouped by meeting: first the meetings shown, in the answer's order, then the
// others in no set order (only their count is shown). A shown meeting's passages start with its
// best kPassagesPerMeeting, best first; the rest follow in no set order.
struct Group {
  std::size_t meeting;
  std::vector<std::int64_t> passages;
};


// A row's place in the relevance order: by score, then passage id, as ORDER BY score, id in SQL.
using Rank = std::pair<double, std::int64_t>;

// Ranks the word rows of the meetings shown. A row's exact score needs its size, a look-up of its
// own, and a phrase of common words matches 100,000 rows and more: sizes are looked up only for
// the rows that can change what is shown. A row's bound (its score at the least size its
// instances show) is never worse than its score, so once the bound of the next row is past what
// it would have to beat, that row and every one after it are too.
class WordRanking {
 public:
  struct Row {
    std::int64_t id;
    std::size_t meeting;
  };

  WordRanking(std::vector<Row> rows, const WordScores& scores, RowSizes& sizes, std::size_t meetings)
      : rows_(std::move(rows)), scores_(scores), sizes_(sizes), start_(meetings + 1, 0) {
    // Each meeting's rows together.
    for (const Row& row : rows_) ++start_[row.meeting + 1];
    std::partial_sum(start_.begin(), start_.end(), start_.begin());
    order_.resize(rows_.size());
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < rows_.size(); ++i) order_[next[rows_[i].meeting]++] = i;
    bounds_ = scores_.bounds();
    sorted_.assign(meetings, 0);
  }

  std::span<std::size_t> slice(std::size_t meeting) {
    return std::span(order_).subspan(start_[meeting], start_[meeting + 1] - start_[meeting]);
  }

  // The meeting's row at place `k` by bound. A meeting of common words holds hundreds of rows and
  // only its first few are asked for: its rows are put in order only as far as they are asked for.
  std::size_t nth(std::size_t meeting, std::size_t k) {
    const std::span<std::size_t> rows = slice(meeting);
    if (k >= sorted_[meeting]) {
      const std::size_t upto = std::min(rows.size(), std::max(2 * k, kPassagesPerMeeting) + 1);
      std::partial_sort(rows.begin() + static_cast<std::ptrdiff_t>(sorted_[meeting]),
                        rows.begin() + static_cast<std::ptrdiff_t>(upto), rows.end(),
                        [&](std::size_t a, std::size_t b) { return bound(a) < bound(b); });
      sorted_[meeting] = upto;
    }
    return rows[k];
  }

  // The meetings with rows.
  std::vector<std::size_t> present() {
    std::vector<std::size_t> meetings;
    for (std::size_t meeting = 0; meeting + 1 < start_.size(); ++meeting) {
      if (!slice(meeting).empty()) meetings.push_back(meeting);
    }
    return meetings;
  }

  // The `limit` meetings with the best passages, best first; fewer when fewer have rows.
  sql::Sql<std::vector<std::size_t>> best_meetings(std::size_t limit) {
    const std::vector<std::size_t> present = this->present();
    if (present.size() <= limit) return present;  // all shown: ordered with their passages
    // Every meeting's rows walked together, by bound.
    using Next = std::pair<Rank, std::size_t>;  // the bound of a meeting's next row, and the meeting
    std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
    std::vector<std::size_t> walked(start_.size() - 1, 0);
    for (std::size_t meeting : present) next.push({bound(nth(meeting, 0)), meeting});
    std::set<Next> ranked;  // each meeting's best row so far, best first
    std::vector<std::optional<Rank>> best(start_.size() - 1);
    while (!next.empty()) {
      const auto [next_bound, meeting] = next.top();
      if (ranked.size() >= limit && !(next_bound < std::next(ranked.begin(), static_cast<std::ptrdiff_t>(limit) - 1)->first)) {
        break;
      }
      next.pop();
      const std::size_t row = nth(meeting, walked[meeting]++);
      auto rank = exact(row);
      if (!rank) return err(rank.error());
      if (!best[meeting] || *rank < *best[meeting]) {
        if (best[meeting]) ranked.erase({*best[meeting], meeting});
        best[meeting] = *rank;
        ranked.insert({*rank, meeting});
      }
      if (walked[meeting] < slice(meeting).size()) next.push({bound(nth(meeting, walked[meeting])), meeting});
    }
    std::vector<std::size_t> shown;
    for (auto it = ranked.begin(); shown.size() < limit; ++it) shown.push_back(it->second);
    return shown;
  }

  // The meeting's best rows, best first, then the rest; with the rank of its best.
  sql::Sql<std::pair<Rank, Group>> group(std::size_t meeting) {
    std::vector<std::pair<Rank, std::size_t>> top;
    for (std::size_t k = 0; k < slice(meeting).size(); ++k) {
      const std::size_t row = nth(meeting, k);
      if (top.size() == kPassagesPerMeeting && !(bound(row) < top.back().first)) break;
      auto rank = exact(row);
      if (!rank) return err(rank.error());
      top.insert(std::upper_bound(top.begin(), top.end(), std::pair(*rank, row)), {*rank, row});
      if (top.size() > kPassagesPerMeeting) top.pop_back();
    }
    Group group{meeting, {}};
    for (const auto& [rank, row] : top) group.passages.push_back(rows_[row].id);
    for (std::size_t row : slice(meeting)) {
      if (std::none_of(top.begin(), top.end(), [&](const auto& t) { return t.second == row; })) {
        group.passages.push_back(rows_[row].id);
      }
    }
    return std::pair(top.front().first, std::move(group));
  }

  // Every row's id, for the meetings not shown.
  Group unranked(std::size_t meeting) {
    Group group{meeting, {}};
    for (std::size_t row : slice(meeting)) group.passages.push_back(rows_[row].id);
    return group;
  }

 private:
  Rank bound(std::size_t row) const { return {bounds_[row], rows_[row].id}; }

  sql::Sql<Rank> exact(std::size_t row) {
    auto known = exact_.find(row);
    if (known == exact_.end()) {
      auto size = sizes_.of(rows_[row].id);
      if (!size) return err(size.error());
      known = exact_.emplace(row, scores_.score(row, *size)).first;
    }
    return Rank{known->second, rows_[row].id};
  }

  std::vector<Row> rows_;  // in the order they were kept
  const WordScores& scores_;
  RowSizes& sizes_;
  std::vector<std::size_t> start_;  // per meeting: where its rows start in order_
  std::vector<std::size_t> order_;  // row numbers, by meeting
  std::vector<std::size_t> sorted_;  // per meeting: how many of its first rows in order_ stand by bound
  std::vector<double> bounds_;
  // The exact scores looked up so far: a few hundred of the rows, where a sentence of common words
  // has a million.
  std::unordered_map<std::size_t, double> exact_;
};

// The word search's rows in the meetings searched, and their scores.
struct WordMatches {
  std::optional<WordScores> scores;  // none without an expression
  std::vector<WordRanking::Row> rows;
  std::vector<std::int64_t> ids;  // every matching passage, sorted
};

sql::Sql<WordMatches> word_matches(sql::Db& db, sql::Db* helper, const std::string& expression, Meetings& meetings) {
  WordMatches matches;
  if (expression.empty()) return matches;
  // An expression of one phrase has one list to walk.
  const bool several = expression.find(" OR ") != std::string::npos;
  auto scores = WordScores::walk(db, expression, meetings.passage_ranges(), several ? helper : nullptr);
  if (!scores) return err(scores.error());
  std::optional<sql::Error> failed;
  std::size_t from = 0;
  matches.rows.reserve(scores->held_rows());
  matches.ids.reserve(scores->held_rows());
  scores->keep_if([&](std::int64_t id) {
    auto meeting = meetings.of_ascending(id, from);
    if (!meeting) failed = std::move(meeting.error());
    if (!meeting || *meeting == Meetings::kNone || !meetings.kept(*meeting)) return false;
    matches.rows.push_back({id, *meeting});
    matches.ids.push_back(id);
    return true;
  });
  if (failed) return err(std::move(*failed));
  matches.scores.emplace(std::move(*scores));
  return matches;
}

// The word rows grouped by meeting (see Group).
sql::Sql<std::vector<Group>> word_groups(sql::Db& db, WordMatches& matches, Meetings& meetings, Sort sort,
                                         std::size_t limit) {
  std::vector<Group> rows;
  if (!matches.scores) return rows;
  auto sizes = RowSizes::open(db, "passages_word");
  if (!sizes) return err(sizes.error());
  WordRanking ranking(std::move(matches.rows), *matches.scores, *sizes, meetings.size());
  std::vector<std::size_t> shown;
  if (sort == Sort::date) {
    // Newest meeting first.
    shown = ranking.present();
    std::sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
      if (meetings.date(a) != meetings.date(b)) return meetings.date(a) > meetings.date(b);
      return meetings.id(a) < meetings.id(b);
    });
    shown.resize(std::min(shown.size(), limit));
  } else {
    auto best = ranking.best_meetings(limit);
    if (!best) return err(best.error());
    shown = std::move(*best);
  }
  std::vector<std::pair<Rank, Group>> groups;
  std::vector<bool> is_shown(meetings.size(), false);
  for (std::size_t meeting : shown) {
    auto group = ranking.group(meeting);
    if (!group) return err(group.error());
    groups.push_back(std::move(*group));
    is_shown[meeting] = true;
  }
  // By each meeting's best passage.
  if (sort == Sort::relevance) {
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  for (auto& group : groups) rows.push_back(std::move(group.second));
  for (std::size_t meeting = 0; meeting < meetings.size(); ++meeting) {
    if (!is_shown[meeting] && !ranking.slice(meeting).empty()) rows.push_back(ranking.unranked(meeting));
  }
  return rows;
}

// The meeting entries of the first `limit` groups, each with its first passages.
sql::Sql<json> hit_entries(sql::Db& db, const Meetings& meetings, const std::vector<Group>& groups,
                             std::uint32_t limit, const std::string& expression) {
  const std::size_t shown_groups = std::min<std::size_t>(groups.size(), limit);
  std::vector<std::int64_t> shown;
  for (std::size_t g = 0; g < shown_groups; ++g) {
    const std::vector<std::int64_t>& ids = groups[g].passages;
    shown.insert(shown.end(), ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), kPassagesPerMeeting)));
  }
  auto hits = word_hits(db, shown, expression);
  if (!hits) return err(hits.error());

  json entries = json::array();
  for (std::size_t g = 0; g < shown_groups; ++g) {
    const Group& group = groups[g];
    json passages = json::array();
    for (std::size_t i = 0; i < group.passages.size() && i < kPassagesPerMeeting; ++i) {
      const auto hit = hits->find(group.passages[i]);
      if (hit == hits->end()) return err(sql::Error{SQLITE_ERROR, "word hit passage is gone"});
      passages.push_back(std::move(hit->second));
    }
    auto meeting = list::meeting_row(db, meetings.id(group.meeting));
    if (!meeting) return err(meeting.error());
    const std::size_t more = group.passages.size() > kPassagesPerMeeting ? group.passages.size() - kPassagesPerMeeting : 0;
    entries.push_back({{"meeting", std::move(*meeting)}, {"more", more}, {"passages", std::move(passages)}});
  }
  return entries;
}

// The distinct word runs of the plain, kept terms whose fold has at least four characters, at most
// kMaxNearWords of them: each walks piece lists of its own, and a pasted address holds hundreds.
std::vector<std::string_view> near_words(const std::vector<Term>& terms, const std::vector<bool>& common) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].phrase || common[i]) continue;
    for (std::string_view run : word_runs(terms[i].text)) {
      if (words.size() == kMaxNearWords) return words;
      if (common::text::fold_code_points(run).size() < 4) continue;
      if (std::find(words.begin(), words.end(), run) == words.end()) words.push_back(run);
    }
  }
  return words;
}

// The fewest shared pieces that make a candidate of a word with `pieces` pieces; none when no count does.
std::optional<std::size_t> least_shared(std::size_t pieces, double near_share) {
  for (std::size_t shared = 0; shared <= pieces; ++shared) {
    if (is_candidate(shared, pieces, near_share)) return shared;
  }
  return std::nullopt;
}

// A passage that may be a near candidate of a word, with the best it can rank before its text is
// read: the most pieces its runs may share, and its score at the least size its pieces show (a
// score only grows with the size, rounding included).
struct Prospect {
  const Holder* holder;
  Candidate best;
};

// Each piece's count in the passage, one per place it stands.
std::vector<double> frequencies(const Holder& holder, std::size_t pieces) {
  std::vector<double> frequency(pieces, 0.0);
  for (const Spot& spot : holder.spots) frequency[spot.piece] += 1.0;
  return frequency;
}

// A column holds at least one trigram more than the position of its last piece.
std::int64_t least_size(const std::vector<Spot>& spots) {
  std::int64_t size = 0;
  for (std::size_t i = 0; i < spots.size(); ++i) {
    if (i + 1 == spots.size() || spots[i + 1].column != spots[i].column) size += spots[i].offset + 1;
  }
  return size;
}

// The prospects of one word, best first. A passage can share a word's pieces only where its
// trigram index holds them close enough together for one of the meeting's word runs; where the
// meeting's text may fold otherwise than the index (see FoldCheck), or its runs are not known,
// any passage holding one piece may share them all.
sql::Sql<std::vector<Prospect>> prospects(const PieceScan& scan, Meetings& meetings, const Bm25& bm25,
                                          std::size_t least, std::size_t pieces) {
  std::vector<Prospect> prospects;
  for (const Holder& holder : scan.holders) {
    auto meeting = meetings.of(holder.passage);
    if (!meeting) return err(meeting.error());
    const auto longest_run = meetings.longest_run(*meeting);
    const std::size_t most = longest_run ? most_in_one_run(holder.spots, *longest_run, pieces) : pieces;
    if (most < least) continue;
    const double share = static_cast<double>(most) / static_cast<double>(pieces);
    const double score = bm25.score(frequencies(holder, pieces).data(), least_size(holder.spots));
    prospects.push_back({&holder, {holder.passage, share, score, 0, 0}});
  }
  std::sort(prospects.begin(), prospects.end(),
            [](const Prospect& a, const Prospect& b) { return ranks_before(a.best, b.best); });
  return prospects;
}

// What finding a word's best candidates reads besides its pieces' walk.
struct NearReads {
  Meetings& meetings;
  RowSizes& sizes;
  sql::Stmt& text;  // a passage's title and body by id
};

// The word's best candidates among the walk's holders. The trigram index tells, without reading
// them, which passages may be candidates and the best each could rank (see prospects); they are
// read best first, and no further once no passage left could be among the word's best.
sql::Sql<TopCandidates> best_of_word(const PieceScan& scan, NearWord& word, std::size_t least, NearReads reads,
                                     const NearCandidates& candidates) {
  const Bm25 bm25(scan.rows, scan.tokens, scan.holding);
  auto ranked = prospects(scan, reads.meetings, bm25, least, word.pieces().size());
  if (!ranked) return err(ranked.error());
  TopCandidates best(kNearMax);
  for (const Prospect& prospect : *ranked) {
    if (!best.admits(prospect.best)) break;
    auto size = reads.sizes.of(prospect.holder->passage);
    if (!size) return err(size.error());
    Candidate exact = prospect.best;
    exact.score = bm25.score(frequencies(*prospect.holder, word.pieces().size()).data(), *size);
    if (!best.admits(exact)) continue;
    reads.text.bind(1, prospect.holder->passage);
    auto row = reads.text.step();
    if (!row) return err(row.error());
    if (!*row) return err(sql::Error{SQLITE_ERROR, "near passage is gone"});
    // What the trigram table reads as the passage's text: the title, else the body.
    auto candidate = candidates.match(word, prospect.holder->passage, reads.text.text_view(reads.text.is_null(0) ? 1 : 0));
    reads.text.reset();
    if (!candidate) continue;
    candidate->score = exact.score;
    best.add(*candidate);
  }
  return best;
}

// Whether nothing but passages holding the whole of a word can rank among `best` once it is full:
// the last of them shares a whole word, and any other passage holds a piece fewer, so that no
// run of it can share as much.
bool whole_only_ranks(const std::vector<Candidate>& best, std::size_t pieces) {
  return best.size() == kNearMax && best.back().share > static_cast<double>(pieces - 1) / static_cast<double>(pieces);
}

// The least count of a word's pieces that make a near candidate, where the word is matched near at
// all: where a run of some meeting searched is long enough to share that many pieces (a word of
// thousands of letters would walk thousands of piece lists for nothing).
std::optional<std::size_t> least_to_match(const NearWord& word, double near_share, std::optional<std::size_t> most) {
  const auto least = least_shared(word.pieces().size(), near_share);
  if (!least || (most && *least > *most)) return std::nullopt;
  return least;
}

// The passages the near step looks through: not the word search's own (the taken ones, also as
// one bit per id, made once for the walks of all the words).
PieceQuery near_query(const Meetings& meetings, const std::vector<std::int64_t>& word_ids) {
  PieceQuery query = meetings.piece_query();
  query.taken = word_ids;
  query.taken_bits = taken_bits(query);
  return query;
}

// The most piece lists walked ahead: the lists are walked from one statement over the OR of their
// pieces, and before its first row SQLite looks up every piece.
constexpr std::size_t kMostAhead = 256;

// The lists of the near words' pieces walked ahead (see ListsAhead), where the words walk each list
// once; none where they do not, or would walk more than kMostAhead.
std::unique_ptr<ListsAhead> lists_ahead(const std::vector<std::string_view>& words, const Meetings& meetings,
                                        double near_share, const PieceQuery& query) {
  if (!walks_once(query)) return nullptr;
  std::vector<Piece> pieces;
  for (std::string_view word : words) {
    const NearWord near_word(word);
    if (!least_to_match(near_word, near_share, meetings.most_pieces())) continue;
    for (Piece piece : near_word.pieces()) {
      if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
    }
  }
  if (pieces.empty() || pieces.size() > kMostAhead) return nullptr;
  return std::make_unique<ListsAhead>(std::move(pieces), query);
}

// The near candidates of every near word. The words are looked at longest first: one held whole
// by many passages (a real word of a pasted address) fills the answer with whole matches, and
// after that only the passages holding the whole of a word can change it, so the walks of the
// others stop at those. What each word keeps is offered in the query's order, as it would be
// without that: what a passage keeps of two words that match it equally is the first word's.
// `query` is the near_query of the search; `lists` those walked ahead, if any.
sql::Sql<std::vector<Candidate>> near_matches(sql::Db& db, const std::vector<std::string_view>& words,
                                                Meetings& meetings, PieceQuery query, double near_share,
                                                PieceLists lists) {
  NearCandidates candidates(near_share);
  if (words.empty()) return candidates.best(kNearMax);
  auto sizes = RowSizes::open(db, "passages_fuzzy");
  if (!sizes) return err(sizes.error());
  auto text = db.prepare("SELECT title, body FROM passages WHERE id = ?1");
  if (!text) return err(text.error());
  const NearReads reads{meetings, *sizes, *text};

  std::optional<sql::Error> failed;
  // Nor the passages of meetings the filters leave out.
  query.wanted = [&](std::int64_t passage) {
    auto meeting = meetings.of(passage);
    if (!meeting) failed = std::move(meeting.error());
    return meeting && *meeting != Meetings::kNone && meetings.kept(*meeting);
  };
  // Where a word's own whole holders fill its best with whole matches, its other holders are not
  // looked at either.
  query.settling = kNearMax;
  const std::optional<std::size_t> most = meetings.most_pieces();
  std::vector<NearWord> matchers(words.begin(), words.end());
  std::vector<std::size_t> order(words.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return matchers[a].pieces().size() > matchers[b].pieces().size();
  });
  std::vector<std::vector<Candidate>> kept(words.size());
  NearCandidates found(near_share);  // what the words looked at so far keep
  // `lists`: of the words' common pieces, walked once for all of them
  for (std::size_t w : order) {
    NearWord& near_word = matchers[w];
    const std::size_t pieces = near_word.pieces().size();
    const auto least = least_to_match(near_word, near_share, most);
    if (!least) continue;
    query.least = *least;
    query.only_whole = whole_only_ranks(found.best(kNearMax), pieces);
    std::optional<TopCandidates> best;
    query.settles = [&](const PieceScan& whole) {
      auto of_whole = best_of_word(whole, near_word, *least, reads, candidates);
      if (!of_whole) {
        failed = std::move(of_whole.error());
        return true;  // ends the walk; the error is answered
      }
      if (!whole_only_ranks(of_whole->kept(), pieces)) return false;
      best = std::move(*of_whole);
      return true;
    };
    auto scan = scan_pieces(db, near_word.pieces(), query, &lists);
    if (failed) return err(std::move(*failed));
    if (!scan) return err(scan.error());
    if (!best) {
      auto of_scan = best_of_word(*scan, near_word, *least, reads, candidates);
      if (!of_scan) return err(of_scan.error());
      best = std::move(*of_scan);
    }
    kept[w] = best->kept();
    for (const Candidate& candidate : kept[w]) found.offer(candidate);
  }
  for (const std::vector<Candidate>& of_word : kept) {
    for (const Candidate& candidate : of_word) candidates.offer(candidate);
  }
  return candidates.best(kNearMax);
}

sql::Sql<json> near_hits(sql::Db& db, const std::vector<Candidate>& kept) {
  json near = json::array();
  for (const Candidate& candidate : kept) {
    auto stmt = db.prepare("SELECT " + std::string(kHitColumns) +
                           ", COALESCE(p.title, p.body, '') FROM passages p WHERE p.id = ?1");
    if (!stmt) return err(stmt.error());
    stmt->bind(1, candidate.passage);
    auto row = stmt->step();
    if (!row) return err(row.error());
    if (!*row) return err(sql::Error{SQLITE_ERROR, "near hit passage is gone"});
    Hit hit = read_hit(*stmt);
    hit.hit["snippet"] = near_snippet(stmt->text_view(12), candidate.start, candidate.end);
    auto meeting = list::meeting_row(db, hit.meeting_id);
    if (!meeting) return err(meeting.error());
    near.push_back({{"meeting", std::move(*meeting)}, {"passage", std::move(hit.hit)}, {"share", candidate.share}});
  }
  return near;
}

json optional_text(const sql::Stmt& row, int column) {
  return row.is_null(column) ? json(nullptr) : json(row.text(column));
}

}  // namespace

Hit read_hit(const sql::Stmt& row) {
  return {row.text(0),
          json{{"passage", row.int64(1)},
               {"source", row.text(2)},
               {"file", row.text(3)},
               {"lang", optional_text(row, 4)},
               {"line_start", row.int64(5)},
               {"line_end", row.int64(6)},
               {"at", optional_text(row, 7)},
               {"speaker", optional_text(row, 8)},
               {"photo", optional_text(row, 9)},
               {"visual_kind", optional_text(row, 10)},
               {"fp", optional_text(row, 11)}}};
}

sql::Sql<void> make_shown_table(sql::Db& db) {
  return db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.shown_word USING fts5(title, body, " +
                 std::string(store::kWordTableOptions) + ")");
}

sql::Sql<std::unordered_map<std::int64_t, json>> word_hits(sql::Db& db, const std::vector<std::int64_t>& passages,
                                                            std::string_view expression) {
  std::unordered_map<std::int64_t, json> hits;
  if (passages.empty()) return hits;
  if (auto made = make_shown_table(db); !made) return err(made.error());
  std::string in;
  for (std::size_t i = 0; i < passages.size(); ++i) in += i == 0 ? "?" : ", ?";
  auto emptied = db.exec("DELETE FROM temp.shown_word");
  if (!emptied) return err(emptied.error());
  auto fill = db.prepare("INSERT INTO temp.shown_word(rowid, title, body) SELECT id, title, body FROM passages WHERE id IN (" +
                         in + ")");
  if (!fill) return err(fill.error());
  for (std::size_t i = 0; i < passages.size(); ++i) fill->bind(static_cast<int>(i) + 1, passages[i]);
  if (auto filled = fill->run(); !filled) return err(filled.error());
  auto read = db.prepare("SELECT " + std::string(kHitColumns) +
                         ", snippet(shown_word, -1, '\x02', '\x03', '\xE2\x80\xA6', 24) FROM temp.shown_word "
                         "JOIN passages p ON p.id = shown_word.rowid WHERE shown_word MATCH ?1");
  if (!read) return err(read.error());
  read->bind(1, expression);
  auto each = read->each([&](sql::Stmt&) {
    Hit hit = read_hit(*read);
    hit.hit["snippet"] = read->text(12);
    hits.emplace(hit.hit["passage"].get<std::int64_t>(), std::move(hit.hit));
  });
  if (!each) return err(each.error());
  return hits;
}

sql::Sql<json> search(sql::Db& db, const SearchQuery& query, sql::Db* helper) {
  if (auto made = make_shown_table(db); !made) return err(made.error());
  // One read snapshot around the whole search; what word_hits writes to its table of shown
  // passages goes with it.
  sql::Transaction snapshot(db);
  if (auto begun = snapshot.begin(); !begun) return err(begun.error());

  auto passages = store::passage_count(db);
  if (!passages) return err(passages.error());
  const bool common_rule = *passages > static_cast<std::int64_t>(query.common_floor);

  const std::vector<Term> terms = split_terms(query.q);
  auto meetings = Meetings::read(db, query.filters);
  if (!meetings) return err(meetings.error());
  // Where the program may use two cores, the helper connection reads the same state of the file
  // and its thread walks half of the word lists, then walks the near step's lists while this one
  // ranks the word rows, and then with it. Should it not read the same state, this thread does it
  // all.
  std::optional<sql::Transaction> helper_snapshot;
  if (helper != nullptr && several_cores()) {
    auto snapshot = sql::Snapshot::of(db);
    helper_snapshot.emplace(*helper);
    if (!snapshot || !helper_snapshot->begin_at(*snapshot)) {
      helper_snapshot.reset();
      helper = nullptr;
    }
  } else {
    helper = nullptr;
  }

  std::vector<bool> common(terms.size(), false);
  // The word search's walk of every term's list, where it was walked before the common rule was
  // decided.
  std::optional<WordMatches> walked;
  if (common_rule && terms.size() >= 2) {
    auto capped = CappedCount::prepare(db, *passages);
    if (!capped) return err(capped.error());
    auto clearly = clearly_common(db, terms, *passages, meetings->passage_ranges());
    if (!clearly) return err(clearly.error());
    auto all_common = all_look_common(terms, *passages, *clearly, *capped);
    if (!all_common) return err(all_common.error());
    std::optional<sql::Sql<std::vector<bool>>> found;
    if (*all_common) {
      // A sentence of common words: the rule will most likely leave out none of them, and the word
      // search walks each list whole, counting its rows. Counting them first as well cost a
      // quarter of the search. The walk's counts decide the rule; should it leave some out after
      // all, the search walks the rest again.
      auto all = word_matches(db, helper, word_expression(terms, common), *meetings);
      if (!all) return err(all.error());
      found = common_terms(terms, *passages, [&](std::size_t i) -> sql::Sql<std::int64_t> {
        // The last term was walked as a prefix: its own rows are counted.
        if (as_prefix(terms, i)) return (*capped)(terms[i]);
        return all->scores ? all->scores->matched(i) : 0;
      });
      if (*found && std::none_of((**found).begin(), (**found).end(), [](bool c) { return c; })) walked = std::move(*all);
    } else {
      found = common_terms(terms, *passages, [&](std::size_t i) { return (*capped)(terms[i]); });
    }
    if (!*found) return err(found->error());
    common = std::move(**found);
  }
  json dropped = json::array();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (common[i]) dropped.push_back(terms[i].text);
  }

  const std::string expression = word_expression(terms, common);
  auto matches = walked ? sql::Sql<WordMatches>(std::move(*walked)) : word_matches(db, helper, expression, *meetings);
  if (!matches) return err(matches.error());

  const std::vector<std::string_view> words = near_words(terms, common);
  PieceQuery near = words.empty() ? PieceQuery{} : near_query(*meetings, matches->ids);
  const std::unique_ptr<ListsAhead> ahead = helper != nullptr ? lists_ahead(words, *meetings, query.near_share, near) : nullptr;
  std::optional<sql::Sql<std::vector<Group>>> groups;
  std::optional<sql::Sql<json>> hits;
  sql::Sql<void> walked_ahead;
  sql::Sql<void> helper_walked_ahead;
  side_by_side(
      ahead != nullptr, [&] { if (ahead) helper_walked_ahead = ahead->walk(*helper); },
      [&] {
        groups = word_groups(db, *matches, *meetings, query.sort, query.limit);
        if (*groups) hits = hit_entries(db, *meetings, **groups, query.limit, expression);
        if (ahead) walked_ahead = ahead->walk(db);
      });
  if (!*groups) return err((*groups).error());
  if (!*hits) return err((*hits).error());
  if (!walked_ahead) return err(walked_ahead.error());
  if (!helper_walked_ahead) return err(helper_walked_ahead.error());
  PieceLists lists;
  if (ahead) std::move(*ahead).add_to(lists);
  auto kept = near_matches(db, words, *meetings, std::move(near), query.near_share, std::move(lists));
  if (!kept) return err(kept.error());
  auto near_hit = near_hits(db, *kept);
  if (!near_hit) return err(near_hit.error());

  json answer = {{"common_rule", common_rule},
                 {"dropped", std::move(dropped)},
                 {"hit_count", matches->ids.size()},
                 {"hits", std::move(**hits)},
                 {"meeting_count", (*groups)->size()},
                 {"near", std::move(*near_hit)},
                 {"settings", {{"common_floor", query.common_floor}, {"near_share", query.near_share}}}};
  // Said only while it holds: the answer misses the meetings not read again yet.
  if (meetings->filling()) answer["building"] = true;
  return answer;
}

namespace {

// A search of one word holds about this much per passage id of the table (its scores and marks
// per passage, the rows it ranks; measured at 2,000 meetings).
constexpr std::size_t kHeldPerPassage = 24;
// At most this much is made ready: well below what memory::keep_freed_memory lets the allocator keep.
constexpr std::size_t kMostReady = std::size_t{64} << 20;

// Memory new to the process costs a fault per page at its first use (a fifth of the first search
// after a start). Touches `bytes` of the heap and frees them: the allocator keeps them
// (memory::keep_freed_memory) for the next search.
// Stops between blocks at a yes of `give_way` (false: not done).
bool make_heap_ready(std::size_t bytes, const std::function<bool()>& give_way) {
  constexpr std::size_t kBlock = std::size_t{16} << 20;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t left = bytes; left > 0;) {
    if (give_way()) return false;
    const std::size_t size = std::min(left, kBlock);
    blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
    volatile char* block = blocks.back().get();  // volatile: the writes are the point
    for (std::size_t at = 0; at < size; at += page) block[at] = 0;
    left -= size;
  }
  return true;
}

}  // namespace

bool prepare(store::Reader& reader, const std::function<bool()>& give_way) {
  std::size_t ids = 0;
  {
    // Let go of the file before the heap is made ready: the writer can empty the log only while
    // no one reads through it.
    sql::Transaction snapshot(reader.db());
    if (!snapshot.begin()) return true;
    sql::StopPolls polls(reader.db(), give_way);
    auto catalog = Catalog::of_snapshot(reader.db());
    if (!catalog) return !give_way();  // an error is left for the next search
    const std::vector<Catalog::Range>& ranges = (*catalog)->ranges;
    if (ranges.empty()) return true;
    std::int64_t last = 0;
    for (const Catalog::Range& range : ranges) last = std::max(last, range.last);
    ids = static_cast<std::size_t>(last - ranges.front().first + 1);
  }
  return make_heap_ready(std::min(ids * kHeldPerPassage, kMostReady), give_way);
}

method::Result search_method(store::Reader& reader, const json& params) {
  const auto query = SearchQuery::from_params(params);
  if (!query) return err(method::ErrorKind::invalid_params);
  auto answer = search(reader.db(), *query, reader.helper());
  if (!answer) return err(std::move(answer.error()));
  return std::move(*answer);
}

}  // namespace search
