#pragma once

// How long a phrase's list is, as far as its first rows tell, without walking it: the rows of a
// list run through the ids in the order the passages were written, and a word (or a piece of one)
// is about as common in every part of the span.

#include <sqlite3.h>

#include <cstdint>

namespace search {

// The rows of the phrase's list among the ids from `first` on, `span` of them, as its first rows
// tell; SQLite's error code where the walk of those rows fails.
int estimated_rows(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, std::int64_t first, double span,
                   double& rows);

}  // namespace search
