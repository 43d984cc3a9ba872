#include "index/bm25.h"

#include <cmath>

namespace search {

namespace {

constexpr std::size_t kColumns = 2;  // title, body

}  // namespace

Bm25::Bm25(std::int64_t rows, std::int64_t tokens, const std::vector<std::int64_t>& holding)
    : average_size_(static_cast<double>(tokens) / static_cast<double>(rows)) {
  idf_.reserve(holding.size());
  for (std::int64_t hits : holding) {
    // A phrase in more than half of the rows would weigh less than nothing: it weighs almost nothing.
    double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    idf_.push_back(idf);
  }
}

double Bm25::score(const double* frequency, std::int64_t size) const {
  const double length = length_part(static_cast<double>(size));
  double score = 0.0;
  for (std::size_t i = 0; i < idf_.size(); ++i) score += term_at(i, frequency[i], length);
  return -1.0 * score;
}

sql::Sql<RowSizes> RowSizes::open(sql::Db& db, std::string_view table) {
  auto stmt = db.prepare("SELECT sz FROM " + std::string(table) + "_docsize WHERE id = ?1");
  if (!stmt) return common::err(stmt.error());
  return RowSizes(std::move(*stmt), table);
}

sql::Sql<std::int64_t> RowSizes::of(std::int64_t rowid) {
  stmt_.bind(1, rowid);
  auto row = stmt_.step();
  if (!row) return common::err(row.error());
  // One varint per column, as FTS5 writes them; anything else is a damaged index.
  std::uint64_t size = 0;
  bool whole = *row;
  if (whole) {
    const std::string_view sizes = stmt_.blob(0);
    std::size_t at = 0;
    for (std::size_t column = 0; whole && column < kColumns; ++column) {
      const auto value = sql::read_varint(sizes, at);
      whole = value && *value <= INT32_MAX;
      if (whole) size += *value;
    }
    whole = whole && at == sizes.size();
  }
  stmt_.reset();
  if (!whole) return common::err(sql::Error{SQLITE_CORRUPT_VTAB, table_ + ": row size missing or damaged"});
  return static_cast<std::int64_t>(size);
}

}  // namespace search
