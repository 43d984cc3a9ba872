#pragma once

// The near step's filter inside FTS5: the auxiliary function near_keep(passages_fuzzy, filter)
// answers 0 for trigram matches that cannot become near candidates, before their passage is
// ranked or scored. It never drops a true candidate: a passage holding a character that the index
// folds otherwise than search does (see `FoldCheck`) is always kept and scored in full. Its text
// is read to find out only where the index cannot tell: in a meeting the scan recorded as holding
// such a character, or in any meeting of a file written before the scan kept that record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "index/fold_check.h"
#include "index/sql.h"

namespace search {

// What near_keep knows of one query word; bound to its second argument as a pointer.
struct NearFilter {
  const std::vector<std::int64_t>* skip = nullptr;  // passages the word search found, sorted
  std::size_t pieces = 0;                           // the word's piece count
  double near_share = 0;
  FoldCheck* folds = nullptr;
  // Whether the meeting filters keep the passage; null when there are no filters.
  const std::function<bool(std::int64_t)>* kept = nullptr;
  // Whether the passage is known to fold alike on both sides without reading it; null when
  // nothing is known, and every passage that fails the piece count is read.
  const std::function<bool(std::int64_t)>* folds_alike = nullptr;
};

inline constexpr const char* kNearFilterPointer = "zemly_near_filter";

// Registers near_keep on the connection (again is harmless).
sql::Sql<void> register_near_filter(sql::Db& db);

}  // namespace search
