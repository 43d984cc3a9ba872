#include "index/word_score.h"

#include <cmath>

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
  for (int i = 0; i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) return rc;
    frequency_[static_cast<std::size_t>(phrase)] +=
        column < static_cast<int>(std::size(kColumnWeights)) ? kColumnWeights[column] : 1.0;
  }
  for (std::size_t phrase = 0; phrase < frequency_.size(); ++phrase) {
    if (frequency_[phrase] > 0) ++matched_[phrase];
  }
  return api->xColumnSize(fts, -1, &size_);
}

void WordScores::keep() {
  kept_frequencies_.insert(kept_frequencies_.end(), frequency_.begin(), frequency_.end());
  kept_sizes_.push_back(size_);
}

// Each step as bm25() takes it, so that every double comes out the same.
std::vector<double> WordScores::scores() const {
  std::vector<double> idf(matched_.size());
  for (std::size_t phrase = 0; phrase < idf.size(); ++phrase) {
    const std::int64_t hits = matched_[phrase];
    // A phrase in more than half of the rows would weigh less than nothing.
    idf[phrase] = std::log((static_cast<double>(rows_ - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf[phrase] <= 0.0) idf[phrase] = 1e-6;
  }
  std::vector<double> out;
  out.reserve(kept_sizes_.size());
  const double* frequency = kept_frequencies_.data();
  for (int size : kept_sizes_) {
    const auto tokens = static_cast<double>(size);
    double score = 0.0;
    for (std::size_t phrase = 0; phrase < idf.size(); ++phrase, ++frequency) {
      score += idf[phrase] * ((*frequency * (kK1 + 1.0)) / (*frequency + kK1 * (1 - kB + kB * tokens / average_size_)));
    }
    out.push_back(-1.0 * score);
  }
  return out;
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
