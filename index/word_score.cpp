#include "index/word_score.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace search {

namespace {

// bm25's constants, and the column weights of the word search: a word in the title counts ten
// times one in the body.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kColumnWeights[] = {10.0, 1.0};

// word_freq(passages_word, scores): reads the row into the WordScores bound as its argument;
// answers nothing.
void word_freq(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
               sqlite3_value** values) {
  auto* scores = count == 1 ? static_cast<WordScores*>(sqlite3_value_pointer(values[0], kWordScoresPointer)) : nullptr;
  if (scores == nullptr) {
    sqlite3_result_error(context, "word_freq needs its scores", -1);
    return;
  }
  if (int rc = scores->read_row(api, fts); rc != SQLITE_OK) sqlite3_result_error_code(context, rc);
}

}  // namespace

int WordScores::read_row(const Fts5ExtensionApi* api, Fts5Context* fts) {
  if (!started_) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
    if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
    rows_ = rows;
    average_size_ = static_cast<double>(tokens) / static_cast<double>(rows);
    const auto phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    matched_.assign(phrases, 0);
    frequency_.assign(phrases, 0.0);
    started_ = true;
  }
  frequency_.assign(frequency_.size(), 0.0);
  int instances = 0;
  if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) return rc;
  int least[std::size(kColumnWeights)] = {};  // per column: the tokens its instances show it holds
  for (int i = 0; i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) return rc;
    const bool known = column >= 0 && column < static_cast<int>(std::size(kColumnWeights));
    frequency_[static_cast<std::size_t>(phrase)] += known ? kColumnWeights[column] : 1.0;
    if (known) least[column] = std::max(least[column], offset + api->xPhraseSize(fts, phrase));
  }
  for (std::size_t phrase = 0; phrase < frequency_.size(); ++phrase) {
    if (frequency_[phrase] > 0) ++matched_[phrase];
  }
  least_size_ = 0;
  for (int tokens : least) least_size_ += tokens;
  return SQLITE_OK;
}

void WordScores::keep() {
  kept_frequencies_.insert(kept_frequencies_.end(), frequency_.begin(), frequency_.end());
  kept_least_sizes_.push_back(least_size_);
}

void WordScores::finish() {
  idf_.resize(matched_.size());
  for (std::size_t phrase = 0; phrase < idf_.size(); ++phrase) {
    const std::int64_t hits = matched_[phrase];
    // A phrase in more than half of the rows would weigh less than nothing.
    idf_[phrase] = std::log((static_cast<double>(rows_ - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf_[phrase] <= 0.0) idf_[phrase] = 1e-6;
  }
}

// Each step as bm25() takes it, so that every double comes out the same. Every step grows or
// stays with the size (rounding included), so a smaller size never gives a worse score.
double WordScores::score(std::size_t kept, int size) const {
  const double* frequency = kept_frequencies_.data() + kept * idf_.size();
  const auto tokens = static_cast<double>(size);
  double score = 0.0;
  for (std::size_t phrase = 0; phrase < idf_.size(); ++phrase) {
    score += idf_[phrase] *
             ((frequency[phrase] * (kK1 + 1.0)) / (frequency[phrase] + kK1 * (1 - kB + kB * tokens / average_size_)));
  }
  return -1.0 * score;
}

sql::Sql<RowSizes> RowSizes::open(sql::Db& db) {
  auto stmt = db.prepare("SELECT sz FROM passages_word_docsize WHERE id = ?1");
  if (!stmt) return common::err(stmt.error());
  return RowSizes(std::move(*stmt));
}

sql::Sql<int> RowSizes::of(std::int64_t rowid) {
  stmt_.bind(1, rowid);
  auto row = stmt_.step();
  if (!row) return common::err(row.error());
  // One varint per column, as FTS5 writes them; anything else is a damaged index.
  std::int64_t size = 0;
  bool whole = *row;
  if (whole) {
    std::size_t columns = 0;
    std::int64_t value = 0;
    int bytes = 0;
    for (const char byte : stmt_.blob(0)) {
      const auto b = static_cast<unsigned char>(byte);
      value = (value << 7) | (b & 0x7f);
      if (++bytes > 4) break;  // more than a size can take
      if ((b & 0x80) == 0) {
        size += value;
        ++columns;
        value = 0;
        bytes = 0;
      }
    }
    whole = bytes == 0 && columns == std::size(kColumnWeights) && size <= INT32_MAX;
  }
  stmt_.reset();
  if (!whole) return common::err(sql::Error{SQLITE_CORRUPT_VTAB, "passages_word: row size missing or damaged"});
  return static_cast<int>(size);
}

sql::Sql<void> register_word_scores(sql::Db& db) {
  auto api = sql::fts5(db);
  if (!api) return common::err(api.error());
  if (int rc = (*api)->xCreateFunction(*api, "word_freq", nullptr, word_freq, nullptr); rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  return {};
}

}  // namespace search
