#pragma once

// The word search's relevance score: bm25 over passages_word with the title weighted 10 and the
// body 1, the very doubles SQLite's bm25(passages_word, 10.0, 1.0) gives, without its second run
// over the table. bm25() counts the rows each phrase of the query matches by running every phrase
// again over the whole table before it scores the first row. The word search's expression is an
// OR of phrases with no other condition, so every row a phrase matches is among the query's own
// rows: counting, while the rows are read, those in which each phrase has an instance gives the
// same counts. The scores are known once the last row has been read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "index/bm25.h"
#include "index/sql.h"

namespace search {

// One run of `passages_word MATCH <OR of phrases>` with word_freq(passages_word, scores) among its
// columns: word_freq reads of each row what bm25 reads but the row's size; the caller keeps the
// rows it may want scored. Rows it does not keep (left out by the meeting filters) still count, as
// bm25 counts them. A row's size costs a look-up of its own, and only the rows that can be shown
// need theirs: bound() gives the best score a row can have without it.
class WordScores {
 public:
  // Reads the query's current row (word_freq calls it); a SQLite result code.
  int read_row(const Fts5ExtensionApi* api, Fts5Context* fts);
  // Keeps the row read last; the kept rows are numbered from 0 in the order they were kept.
  void keep();
  // Once every row of the query has been read: weighs each phrase by the rows it matched.
  void finish();
  // The score of a kept row of `size` tokens, as bm25() gives it.
  double score(std::size_t kept, std::int64_t size) const;
  // No greater than score(kept, its size): the score at the least size its instances show (a row
  // holds at least as many tokens as the offset of its last instance and the phrase's length).
  double bound(std::size_t kept) const { return score(kept, rows_kept_[kept].least_size); }

 private:
  // Where a kept row's phrase counts stand: only the phrases it holds, in phrase order.
  struct Kept {
    std::uint32_t chunk;
    std::uint32_t first;
    std::uint32_t count;
    int least_size;
  };
  // A query of common words keeps most rows of the table with a count for most of its phrases:
  // they go into chunks of a fixed size that are never moved, nor so large that the allocator maps
  // each afresh.
  static constexpr std::size_t kChunk = std::size_t{1} << 16;

  bool started_ = false;
  std::int64_t rows_ = 0;    // in the whole table
  std::int64_t tokens_ = 0;  // in the whole table
  std::vector<std::int64_t> matched_;  // per phrase: the rows holding an instance of it
  std::optional<Bm25> bm25_;           // once finished
  std::vector<std::uint32_t> frequency_;  // per phrase, by column weight, in the row read last
  int least_size_ = 0;                    // of the row read last
  std::vector<std::vector<Bm25::Count>> chunks_;
  std::vector<Kept> rows_kept_;
};

inline constexpr const char* kWordScoresPointer = "zemly_word_scores";

// Registers word_freq on the connection (again is harmless).
sql::Sql<void> register_word_scores(sql::Db& db);

}  // namespace search
