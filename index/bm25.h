#pragma once

// SQLite FTS5's bm25(), computed outside FTS5. Search scores passages itself to skip the work
// bm25() does up front (a second run of every phrase over the whole table) and per row (a look-up
// of the row's size), but the scores must order passages exactly as the SQL function would: every
// step is taken as FTS5 takes it, so that every double comes out the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/sql.h"

namespace search {

class Bm25 {
 public:
  // `rows` and `tokens`: the table's rows and tokens; `holding`: per phrase, the rows holding it.
  Bm25(std::int64_t rows, std::int64_t tokens, const std::vector<std::int64_t>& holding);

  // `frequency`: per phrase, its count in the row by column weight; `size`: the row's tokens.
  // Smaller is better. Every step grows or stays with the size (rounding included), so a smaller
  // size never gives a worse score.
  double score(const double* frequency, std::int64_t size) const;

  // One phrase's share of the score: the score is -1 times the sum of these in phrase order. A
  // phrase the row does not hold adds exactly 0.0 (its idf is positive), which leaves the sum as
  // it was: leaving it out gives the same double.
  double term(std::size_t phrase, double frequency, double tokens) const {
    return term_at(phrase, frequency, length_part(tokens));
  }

  // The part of every term that only the row's size decides: a row's scores work it out once
  // instead of once a phrase (the same operations in the same order, so the same double).
  double length_part(double tokens) const { return kK1 * (1 - kB + kB * tokens / average_size_); }
  double term_at(std::size_t phrase, double frequency, double length_part) const {
    return idf_[phrase] * ((frequency * (kK1 + 1.0)) / (frequency + length_part));
  }

 private:
  static constexpr double kK1 = 1.2;
  static constexpr double kB = 0.75;

  std::vector<double> idf_;
  double average_size_ = 0;
};

// The size in tokens of rows of a full-text table (title and body), as bm25() reads it: the sum
// of the column sizes FTS5 keeps for every row in the table's docsize table, one varint per
// column. FTS5's own interface gives a row's size only while a query stands on that row.
class RowSizes {
 public:
  static sql::Sql<RowSizes> open(sql::Db& db, std::string_view table);
  sql::Sql<std::int64_t> of(std::int64_t rowid);

 private:
  RowSizes(sql::Stmt stmt, std::string_view table) : stmt_(std::move(stmt)), table_(table) {}
  sql::Stmt stmt_;
  std::string table_;
};

}  // namespace search
