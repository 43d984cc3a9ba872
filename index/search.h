#pragma once

// Full-text search over the index: word hits ranked by bm25 and grouped by meeting, and near hits
// from the trigram table for typing errors, other word forms and accents.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/method.h"
#include "index/search_query.h"
#include "index/store.h"

namespace search {

// Fixed settings of the common-term rule (the status method reports them).
inline constexpr double kCommonShare = 0.05;

// The answer of the search method. Runs in one read transaction, so every count and row comes
// from the same state of the index.
sql::Sql<nlohmann::json> search(sql::Db& db, const SearchQuery& query);

// One passage of a hit and the meeting it belongs to.
struct Hit {
  std::string meeting_id;
  nlohmann::json hit;
};

// The columns that read_hit reads, in its order; column 0 is the meeting id.
inline constexpr std::string_view kHitColumns =
    "p.meeting_id, p.id, p.source, p.file, p.lang, p.line_start, p.line_end, p.at, p.speaker, p.photo, "
    "p.visual_kind, (SELECT f.size || '-' || f.mtime_ns FROM files f WHERE f.meeting_id = p.meeting_id AND "
    "f.name = p.file)";

// The hit object of a row of the hit columns (without its snippet).
Hit read_hit(const sql::Stmt& row);

// The hit objects of word-hit passages, by passage id, each with the FTS5 snippet of its best
// column. The passages shown lie in a few meetings, each a run of nearby ids: one statement per
// run reads them, FTS5 seeking to the run's first id and stopping after its last, instead of
// running the expression over every match (a sentence of common words matches most of the
// table), or once per passage (FTS5 sets up every term once per statement). A prefix that no
// prefix index holds is expanded once per statement, over all its matches: when `expanded` (those
// matches) times the runs outweighs `matches` (the expression's), one statement over every match
// reads them all. The unary plus keeps the id list a plain filter that FTS5 never sees.
sql::Sql<std::unordered_map<std::int64_t, nlohmann::json>> word_hits(sql::Db& db,
                                                                      const std::vector<std::int64_t>& passages,
                                                                      std::string_view expression,
                                                                      std::int64_t matches = 0,
                                                                      std::int64_t expanded = 0);

// Reads what every search needs to know of the meetings (kept with the connection until the
// writer next commits) ahead of the next search, and makes ready the memory a search holds: done
// in the search, both made the first search after a start several times slower than the next.
// Errors are left for that search to meet.
void prepare(store::Reader& reader);

// A search of common words works through megabytes of rows and frees them; by default the C
// library hands such blocks back to the system and the next search faults them in again page by
// page, which cost a fifth of such a search. Called once at program start, before any thread:
// freed memory up to 128 MiB stays with the process for the next search.
void keep_freed_memory();

// The query thread's method "search": parameter faults are `invalid_params`.
method::Result search_method(store::Reader& reader, const nlohmann::json& params);

}  // namespace search
