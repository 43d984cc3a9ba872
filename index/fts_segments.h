#pragma once

// A term's list of rows read straight from the pages of an FTS5 table's segments. FTS5's own walk
// of a list (xQueryPhrase) costs several times the reading of its bytes per row: a cursor over the
// segments, a position list handed out through calls of its own. A sentence of common words walks
// millions of rows. Where the index is of a format this does not know, there is nothing to read,
// and FTS5 walks the lists.
//
// The pages as FTS5 writes them (rows `(id << 37) + page` of the table's _data table): a header of
// two big-endian 16-bit numbers, the offset of the page's first row id where one stands before its
// first term (else 0) and the offset of the page's footer; then terms and their lists; then the
// footer, the offset of each term on the page as its distance from the one before. A term is its
// length and its bytes where it is the first of its page, else the number of bytes it shares with
// the one before, the number of its own and those. A list is per row a row id, its position list's
// size (twice its bytes, plus one for a row marked deleted) and the position list; a row id is the
// distance from the one before, except the first of a list and the first written on a page, which
// are whole. A position list may go on over the next pages; a row id and the size after it never
// do. The page a term stands on is the last whose first term (in the _idx table) is not after it.
// Where segments hold the same row, the newest one's entry is the row (an entry without positions:
// the row was deleted or no longer holds the term).
//
// Pages are checked as they are read, their bounds and what they hold: a page's terms ascend, row
// ids ascend through a list (also from page to page), an entry not marked deleted holds
// positions, and a position list starts with no 0 and ends where a number ends. A list whose
// pages do not check out is given up, and FTS5 reads it instead.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/fts_walk.h"
#include "index/sql.h"

namespace search {

class FtsSegments {
 public:
  // A row of a list: its id and its position list.
  struct Row {
    std::int64_t id = 0;
    Positions positions;
  };
  class List;

  // The segments of `table`'s index as the connection's open transaction reads them; none where
  // the index is not of the format read here.
  static sql::Sql<std::optional<FtsSegments>> open(sql::Db& db, std::string_view table);

  // The list of `token` (a term of the table's tokenizer, in its main index), or none where it
  // cannot be read here: FTS5 then walks it, and says what is wrong.
  std::optional<List> list(std::string_view token);

 private:
  struct Segment {
    std::int64_t id = 0;
    std::int64_t first = 0;  // its first and last page
    std::int64_t last = 0;
  };
  class Entries;
  struct CloseBlob {
    void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
  };

  FtsSegments(sql::Db& db, std::string data_table, sql::Stmt first_page, std::vector<Segment> segments)
      : db_(&db),
        data_table_(std::move(data_table)),
        first_page_(std::move(first_page)),
        segments_(std::move(segments)) {}
  // The index's segments from its structure record, newest first; none where the record is not
  // of the format read here.
  static std::optional<std::vector<Segment>> segments_of(std::string_view record);
  // Reads page `page` of the segment into `into`; false where it cannot be read.
  bool read_page(const Segment& segment, std::int64_t page, std::vector<unsigned char>& into);

  sql::Db* db_;
  std::string data_table_;
  sql::Stmt first_page_;  // the page a term stands on
  std::unique_ptr<sqlite3_blob, CloseBlob> blob_;
  std::vector<Segment> segments_;  // newest first
};

// One segment's entries of a term, by row id, empty ones too. Reads a page at a time.
class FtsSegments::Entries {
 public:
  Entries(FtsSegments& segments, const Segment& segment) : segments_(&segments), segment_(&segment) {}

  // Stands at the term's first entry; false where the segment holds none or cannot be read.
  bool start(std::string_view key, std::int64_t page);
  // Moves to the next entry: false at the end, or where what follows cannot be read (unreadable()).
  bool next();
  bool unreadable() const { return unreadable_; }
  const Row& row() const { return row_; }

 private:
  // Reads the page and stands at its first byte after the header, its list ending where its first
  // term starts.
  bool load(std::int64_t page);
  // Finds the term `key` on the current page and stands at the start of its list; false where the
  // page does not hold it or cannot be read.
  bool find(std::string_view key);
  bool fail() {
    unreadable_ = true;
    return false;
  }

  FtsSegments* segments_;
  const Segment* segment_;
  std::vector<unsigned char> page_;
  std::int64_t page_number_ = 0;
  std::size_t footer_ = 0;     // the page's footer: the terms' offsets
  std::size_t row_first_ = 0;  // the page header's offset of its first row id (0: none before a term)
  std::size_t at_ = 0;         // the next byte of the list
  std::size_t end_ = 0;        // where the list's bytes on this page end
  bool term_follows_ = false;  // the list ends at end_, where the next term starts
  bool whole_rowid_ = true;    // the next row id is whole, not a distance
  bool fresh_page_ = false;    // no row id read yet on a page loaded after the term's
  bool read_one_ = false;      // a row of the list was read: the next row's id is greater
  bool unreadable_ = false;
  Row row_;
  std::vector<unsigned char> spanning_;  // a position list that goes on over pages, gathered
};

// One term's rows, by id, from every segment: the newest entry of each row that holds positions
// (FTS5 skips a row that holds none). The segments outlive it.
class FtsSegments::List {
 public:
  // Moves to the next row: false at the end of the list, or where what follows cannot be read
  // (unreadable()).
  bool next();
  bool unreadable() const { return unreadable_; }
  // Its position list is valid until the next call of next().
  const Row& row() const { return row_; }

 private:
  friend class FtsSegments;
  List() = default;

  std::vector<Entries> entries_;  // of the segments that hold the term, newest first, each at its next entry
  bool given_ = false;            // a row was given: the entries at it move on at the next call
  bool unreadable_ = false;
  Row row_;
};

// The one term the table's own tokenizer makes of a phrase's text (`term`), or none where it makes
// more or none. SQLite's error code, where the text cannot be tokenized.
int one_term(const Fts5ExtensionApi* api, Fts5Context* fts, std::string_view text, std::optional<std::string>& term);

// Calls take(rowid, positions) for every row of the list of the phrase at `phrase`: read from
// `segments` where they are given and `term` is the phrase's one term, else walked by FTS5. Where
// the segments' list cannot be read to its end, `forget()` drops what was taken of it and FTS5 walks
// it whole (and says what is wrong, where something is). SQLite's error code.
template <class Take, class Forget>
int each_row(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, FtsSegments* segments,
             const std::optional<std::string>& term, Take&& take, Forget&& forget) {
  if (segments != nullptr && term && api->xPhraseSize(fts, phrase) == 1) {
    if (auto rows = segments->list(*term)) {
      while (rows->next()) take(rows->row().id, rows->row().positions);
      if (!rows->unreadable()) return SQLITE_OK;
      forget();
    }
  }
  struct Walk {
    Take* take;
    static int row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
      Positions positions;
      if (int rc = positions_of(api, fts, 0, positions); rc != SQLITE_OK) return rc;
      (*static_cast<Walk*>(data)->take)(api->xRowid(fts), positions);
      return SQLITE_OK;
    }
  } walk{&take};
  return api->xQueryPhrase(fts, phrase, &walk, Walk::row);
}

}  // namespace search
