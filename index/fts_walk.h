#pragma once

// Walking the lists of an FTS5 query's phrases from an auxiliary function: the function runs on the
// first row of a statement whose expression holds the phrases, and walks each list on its own
// (xQueryPhrase); the statement's rows are only its way in.

#include <sqlite3.h>

#include <algorithm>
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

// One number of a position list: SQLite's varint, seven bits a byte from the highest, every byte
// but the last with its top bit set. Positions and columns need at most five bytes of its nine.
inline std::uint32_t read_varint(const unsigned char*& at, const unsigned char* end) {
  std::uint32_t value = 0;
  for (int read = 0; at < end && read < 5; ++read) {
    const unsigned char byte = *at++;
    value = (value << 7) | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0) break;
  }
  return value;
}

// One row's position list of a phrase, as FTS5 keeps it for a table that keeps its instances'
// positions (detail=full): from `at` to `end`, its first column being `column`. The list is a run
// of numbers: 1 and a column where the column changes (its positions count from 0 again), else a
// position as its distance from the one before plus 2.
struct Positions {
  const unsigned char* at = nullptr;
  const unsigned char* end = nullptr;
  std::uint32_t column = 0;
};

// Calls each(column, offset) for every instance of the list, in column and position order: what
// xPhraseFirst and xPhraseNext give. `columns` columns are the most a list can name (a larger
// number is read as the last, as xPhraseNext reads it).
template <class Each>
void each_position(const Positions& list, int columns, Each&& each) {
  const auto last_column = static_cast<std::uint32_t>(columns - 1);
  std::uint32_t column = std::min(list.column, last_column);
  int offset = 0;
  for (const unsigned char* at = list.at; at < list.end;) {
    const std::uint32_t value = read_varint(at, list.end);
    if (value == 1) {
      column = std::min(read_varint(at, list.end), last_column);
      offset = 0;
      continue;
    }
    offset += static_cast<int>(value) - 2;
    each(static_cast<int>(column), offset);
  }
}

// The current row's position list of the phrase at `phrase`, from where xPhraseFirstColumn leaves
// it (empty where the row holds none): read with each_position, where a call of xPhraseNext per
// instance, each reading its numbers through calls of its own, cost a walk of common words' lists a
// tenth of its time. SQLite's error code, where it cannot be read.
inline int positions_of(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, Positions& positions) {
  Fts5PhraseIter iter;
  int first_column = -1;
  if (int rc = api->xPhraseFirstColumn(fts, phrase, &iter, &first_column); rc != SQLITE_OK) return rc;
  positions = first_column < 0 ? Positions{} : Positions{iter.a, iter.b, static_cast<std::uint32_t>(first_column)};
  return SQLITE_OK;
}

// How long a phrase's list is, as far as its first rows tell, without walking it: the rows of a
// list run through the ids in the order the passages were written, and a word (or a piece of one)
// is about as common in every part of the span. The rows of the phrase's list among the ids from
// `first` on, `span` of them, as its first rows tell; SQLite's error code where the walk of those
// rows fails.
int estimated_rows(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, std::int64_t first, double span,
                   double& rows);

}  // namespace search
