#include "index/word_score.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace search {

namespace {

// The column weights of the word search: a word in the title counts ten times one in the body.
// Whole numbers: a row's weighted count is exact in any type, and its double is the one bm25()
// sums.
constexpr std::uint32_t kColumnWeights[] = {10, 1};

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
    tokens_ = tokens;
    const auto phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    matched_.assign(phrases, 0);
    frequency_.assign(phrases, 0);
    started_ = true;
  }
  frequency_.assign(frequency_.size(), 0);
  int instances = 0;
  if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) return rc;
  int least[std::size(kColumnWeights)] = {};  // per column: the tokens its instances show it holds
  for (int i = 0; i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) return rc;
    const bool known = column >= 0 && column < static_cast<int>(std::size(kColumnWeights));
    frequency_[static_cast<std::size_t>(phrase)] += known ? kColumnWeights[column] : 1;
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
  const auto held = static_cast<std::size_t>(std::count_if(frequency_.begin(), frequency_.end(), [](std::uint32_t f) { return f > 0; }));
  if (chunks_.empty() || chunks_.back().size() + held > chunks_.back().capacity()) {
    chunks_.emplace_back().reserve(std::max(kChunk, held));
  }
  std::vector<Bm25::Count>& chunk = chunks_.back();
  rows_kept_.push_back({static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(chunk.size()),
                        static_cast<std::uint32_t>(held), least_size_});
  for (std::size_t phrase = 0; phrase < frequency_.size(); ++phrase) {
    if (frequency_[phrase] > 0) chunk.push_back({static_cast<std::uint32_t>(phrase), frequency_[phrase]});
  }
}

void WordScores::finish() { bm25_.emplace(rows_, tokens_, matched_); }

double WordScores::score(std::size_t kept, std::int64_t size) const {
  const Kept& row = rows_kept_[kept];
  return bm25_->score(std::span(chunks_[row.chunk]).subspan(row.first, row.count), size);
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
