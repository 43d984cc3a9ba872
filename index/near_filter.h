#pragma once

// The near step's filter inside FTS5: the auxiliary function near_keep(passages_fuzzy, filter)
// answers 0 for trigram matches that cannot become near candidates, before their passage is joined,
// ranked or scored. It never drops a true candidate: a passage that the index folds otherwise than
// search does (see `FilterInput`) is always kept and scored in full.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "index/sql.h"

namespace search {

// What near_keep knows of one query word; bound to its second argument as a pointer.
struct NearFilter {
  const std::vector<std::int64_t>* skip = nullptr;  // passages the word search found, sorted
  std::size_t pieces = 0;                           // the word's piece count
  double near_share = 0;
};

inline constexpr const char* kNearFilterPointer = "zemly_near_filter";

// Whether every byte of the text is ASCII. On ASCII text the trigram index's fold (case only) and
// search's fold agree, so every piece of a word run of the text is also a trigram the index holds
// for it; on other text they can differ (about 555 code points, e.g. U+00DF or U+FB01 fold to two
// or three letters for search but to one character in the index).
bool is_ascii(std::string_view text);

// Registers near_keep on the connection (again is harmless).
sql::Sql<void> register_near_filter(sql::Db& db);

}  // namespace search
