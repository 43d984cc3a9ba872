#pragma once

// Full-text search over the index: word hits ranked by bm25 and grouped by meeting, and near hits
// from the trigram table for typing errors, other word forms and accents.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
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
// from the same state of the index. A `helper`, a second read connection to the same file that
// nothing else uses meanwhile, lets a thread of the search's own share the work where the program
// may run on more than one core; it reads the same state of the index, and the answer is the same.
sql::Sql<nlohmann::json> search(sql::Db& db, const SearchQuery& query, sql::Db* helper = nullptr);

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
// column. A snippet depends on the passage's text and the expression's instances in it alone, but
// a statement over passages_word sets up every term over the whole table, and expands a prefix
// that no prefix index holds over all its matches, however few passages it reads (a sentence of
// common words matches most of the table). The passages shown are copied into a table of their
// own in the connection's temporary schema, with the word table's tokenizer and prefixes, and
// their snippets are read from it.
sql::Sql<std::unordered_map<std::int64_t, nlohmann::json>> word_hits(sql::Db& db,
                                                                      const std::vector<std::int64_t>& passages,
                                                                      std::string_view expression);

// Makes that table on the connection unless it has it already. A search makes it before its read
// transaction begins: made inside one, it goes with the transaction's end.
sql::Sql<void> make_shown_table(sql::Db& db);

// Reads what every search needs to know of the meetings (kept with the connection until the
// writer next commits) ahead of the next search, and makes ready the memory a search holds: done
// in the search, both made the first search after a start several times slower than the next.
// Stops as soon as `give_way` says so (false: not done), so that a request never waits for it.
// Errors are left for that search to meet.
bool prepare(store::Reader& reader, const std::function<bool()>& give_way);

// The query thread's method "search": parameter faults are `invalid_params`.
method::Result search_method(store::Reader& reader, const nlohmann::json& params);

}  // namespace search
