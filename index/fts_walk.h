#pragma once

// Walking the lists of an FTS5 query's phrases from an auxiliary function: the function runs on the
// first row of a statement whose expression holds the phrases, and walks each list on its own
// (xQueryPhrase); the statement's rows are only its way in.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "index/sql.h"

namespace search {

// The auxiliary function `kName`, which hands its walk, passed as a pointer of type `kPointer`, the
// FTS5 context of its statement's first row: `walk->all(api, fts)` runs once.
template <class Walk, const char* kName, const char* kPointer>
void walk_on_first_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                       sqlite3_value** values) {
  auto* walk = count == 1 ? static_cast<Walk*>(sqlite3_value_pointer(values[0], kPointer)) : nullptr;
  if (walk == nullptr) {
    sqlite3_result_error(context, (std::string(kName) + " needs its walk").c_str(), -1);
    return;
  }
  if (!walk->done) {
    walk->done = true;
    if (int rc = walk->all(api, fts); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
  }
  sqlite3_result_null(context);
}

// Registers the function `kName` on the connection and prepares the statement that runs it: the
// rows of `table` matching the expression ?1, the walk bound as ?2.
template <class Walk, const char* kName, const char* kPointer>
sql::Sql<sql::Stmt> prepare_walk(sql::Db& db, std::string_view table) {
  auto api = sql::fts5(db);
  if (!api) return common::err(api.error());
  if (int rc = (*api)->xCreateFunction(*api, kName, nullptr, walk_on_first_row<Walk, kName, kPointer>, nullptr);
      rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  const std::string from(table);
  return db.prepare("SELECT " + std::string(kName) + "(" + from + ", ?2) FROM " + from + " WHERE " + from +
                    " MATCH ?1 LIMIT 1");
}

// How long a phrase's list is, as far as its first rows tell, without walking it: the rows of a
// list run through the ids in the order the passages were written, and a word (or a piece of one)
// is about as common in every part of the span. The rows of the phrase's list among the ids from
// `first` on, `span` of them, as its first rows tell; SQLite's error code where the walk of those
// rows fails.
int estimated_rows(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, std::int64_t first, double span,
                   double& rows);

}  // namespace search
