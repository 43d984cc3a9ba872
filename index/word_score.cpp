#include "index/word_score.h"

#include <algorithm>
#include <iterator>

namespace search {

namespace {

constexpr const char* kWalkPointer = "zemly_word_walk";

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

std::vector<std::size_t> first_of_same(std::string_view expression, std::size_t phrases) {
  std::vector<std::size_t> first(phrases);
  for (std::size_t i = 0; i < phrases; ++i) first[i] = i;
  std::vector<std::string_view> written;
  std::size_t at = 0;
  while (true) {
    const std::string_view phrase = phrase_at(expression, at);
    if (phrase.empty()) return first;
    written.push_back(phrase);
    if (at == expression.size()) break;
    if (expression.substr(at, 4) != " OR ") return first;
    at += 4;
  }
  if (written.size() != phrases) return first;
  for (std::size_t i = 0; i < phrases; ++i) {
    first[i] = static_cast<std::size_t>(std::find(written.begin(), written.end(), written[i]) - written.begin());
  }
  return first;
}

// One walk of the expression's phrases, handed to word_walk.
struct PhraseWalk {
  WordScores* scores;
  std::string_view expression;
  bool done = false;
  std::uint32_t phrase = 0;  // the phrase being walked
  int phrase_size = 0;       // its tokens
  std::size_t range = 0;     // where its last row stood among the ranges

  // One row of the phrase's list.
  static int row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
    auto* walk = static_cast<PhraseWalk*>(data);
    WordScores& scores = *walk->scores;
    ++scores.matched_[walk->phrase];
    const auto slot = scores.slot(api->xRowid(fts), walk->range);
    if (!slot) return SQLITE_OK;
    std::uint32_t count = 0;
    std::array<int, WordScores::kColumns>& least = scores.least_[*slot];
    Fts5PhraseIter iter;
    int column = -1;
    int offset = -1;
    if (int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset); rc != SQLITE_OK) return rc;
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) {
      const bool known = column < static_cast<int>(std::size(kColumnWeights));
      count += known ? kColumnWeights[column] : 1;
      if (known) least[static_cast<std::size_t>(column)] = std::max(least[static_cast<std::size_t>(column)], offset + walk->phrase_size);
    }
    std::vector<std::uint32_t>& counts = scores.count_[walk->phrase];
    if (counts.empty()) counts.assign(scores.slots_, 0);
    counts[*slot] = count;
    scores.held_[*slot] = 1;
    return SQLITE_OK;
  }

  int all(const Fts5ExtensionApi* api, Fts5Context* fts) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
    if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
    const auto phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    scores->matched_.assign(phrases, 0);
    scores->count_.assign(phrases, {});
    const std::vector<std::size_t> first = first_of_same(expression, phrases);
    for (phrase = 0; phrase < phrases; ++phrase) {
      if (first[phrase] != phrase) {
        // The same list again: its rows and counts, and what it shows of each row's size, are known.
        scores->matched_[phrase] = scores->matched_[first[phrase]];
        scores->count_[phrase] = scores->count_[first[phrase]];
        continue;
      }
      phrase_size = api->xPhraseSize(fts, static_cast<int>(phrase));
      range = 0;
      if (int rc = api->xQueryPhrase(fts, static_cast<int>(phrase), this, row); rc != SQLITE_OK) return rc;
    }
    scores->bm25_.emplace(rows, tokens, scores->matched_);
    return SQLITE_OK;
  }
};

namespace {

// word_walk(passages_word, walk): walks every phrase on the query's first row; the query's rows
// are only its way in.
void word_walk(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
               sqlite3_value** values) {
  auto* walk = count == 1 ? static_cast<PhraseWalk*>(sqlite3_value_pointer(values[0], kWalkPointer)) : nullptr;
  if (walk == nullptr) {
    sqlite3_result_error(context, "word_walk needs its walk", -1);
    return;
  }
  if (!walk->done) {
    walk->done = true;
    if (int rc = walk->all(api, fts); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
  }
  sqlite3_result_null(context);
}

}  // namespace

WordScores::WordScores(const IdRanges& ranges) : ranges_(ranges) {
  for (const auto& [first, last] : ranges_) {
    base_.push_back(slots_);
    slots_ += static_cast<std::size_t>(last - first) + 1;
  }
  least_.assign(slots_, {});
  held_.assign(slots_, 0);
}

std::optional<std::size_t> WordScores::slot(std::int64_t id, std::size_t& at) const {
  while (at < ranges_.size() && ranges_[at].second < id) ++at;
  if (at == ranges_.size() || id < ranges_[at].first) return std::nullopt;
  return base_[at] + static_cast<std::size_t>(id - ranges_[at].first);
}

sql::Sql<WordScores> WordScores::walk(sql::Db& db, const std::string& expression, const IdRanges& ranges) {
  auto api = sql::fts5(db);
  if (!api) return common::err(api.error());
  if (int rc = (*api)->xCreateFunction(*api, "word_walk", nullptr, word_walk, nullptr); rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  auto stmt = db.prepare("SELECT word_walk(passages_word, ?2) FROM passages_word WHERE passages_word MATCH ?1 LIMIT 1");
  if (!stmt) return common::err(stmt.error());
  WordScores scores(ranges);
  PhraseWalk walk{&scores, expression};
  stmt->bind(1, expression).bind_pointer(2, &walk, kWalkPointer);
  if (auto read = stmt->each([](sql::Stmt&) {}); !read) return common::err(read.error());
  return scores;
}

double WordScores::score(std::size_t kept, std::int64_t size) const {
  const std::size_t slot = kept_[kept];
  const double length = bm25_->length_part(static_cast<double>(size));
  // In phrase order, each phrase the row holds, as bm25() sums them.
  double score = 0.0;
  for (std::size_t phrase = 0; phrase < count_.size(); ++phrase) {
    if (!count_[phrase].empty() && count_[phrase][slot] > 0) {
      score += bm25_->term_at(phrase, static_cast<double>(count_[phrase][slot]), length);
    }
  }
  return -1.0 * score;
}

double WordScores::bound(std::size_t kept) const {
  int least = 0;
  for (int tokens : least_[kept_[kept]]) least += tokens;
  return score(kept, least);
}

}  // namespace search
