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
#include <vector>

#include "index/sql.h"

namespace search {

// One run of `passages_word MATCH <OR of phrases>` with word_freq(passages_word, scores) among its
// columns: word_freq reads of each row what bm25 reads; the caller keeps the rows it wants scored.
// Rows it does not keep (left out by the meeting filters) still count, as bm25 counts them.
class WordScores {
 public:
  // Reads the query's current row (word_freq calls it); a SQLite result code.
  int read_row(const Fts5ExtensionApi* api, Fts5Context* fts);
  // Keeps the row read last.
  void keep();
  // The scores of the kept rows, in the order they were kept; once every row has been read.
  std::vector<double> scores() const;

 private:
  bool started_ = false;
  std::int64_t rows_ = 0;       // in the whole table
  double average_size_ = 0;     // tokens per row, over the whole table
  std::vector<std::int64_t> matched_;  // per phrase: the rows holding an instance of it
  std::vector<double> frequency_;      // per phrase, by column weight, in the row read last
  int size_ = 0;                       // tokens of the row read last
  std::vector<double> kept_frequencies_;  // frequency_ of each kept row, one row after another
  std::vector<int> kept_sizes_;
};

inline constexpr const char* kWordScoresPointer = "zemly_word_scores";

// Registers word_freq on the connection (again is harmless).
sql::Sql<void> register_word_scores(sql::Db& db);

}  // namespace search
