#include "index/fts_segments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "index/fts_walk.h"
#include "index/sql.h"
#include "testing/support/temp_dir.h"

namespace {

using Instances = std::vector<std::pair<int, int>>;  // column, offset
using Rows = std::vector<std::pair<std::int64_t, Instances>>;

constexpr int kColumns = 2;
constexpr char kFunction[] = "rows_of_phrase";
constexpr char kPointer[] = "zemly_rows_of_phrase";

void add_row(Rows& rows, std::int64_t id, const search::Positions& positions) {
  Instances& instances = rows.emplace_back(id, Instances{}).second;
  search::each_position(positions, kColumns, [&](int column, int offset) { instances.emplace_back(column, offset); });
}

// Every row of the first phrase's list as FTS5 walks it (each_row given no segments), with its
// instances.
struct FtsRows {
  bool done = false;
  Rows rows;

  int all(const Fts5ExtensionApi* api, Fts5Context* fts) {
    return search::each_row(
        api, fts, 0, nullptr, std::nullopt,
        [this](std::int64_t id, const search::Positions& positions) { add_row(rows, id, positions); }, [] {});
  }
};

class Table {
 public:
  Table() {
    auto opened = sql::Db::open(dir_ / "segment.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!opened) throw std::runtime_error("cannot open the test database");
    db_ = std::move(*opened);
    // Pages far smaller than FTS5's own, so that lists, and position lists, go on over many pages.
    exec(
        "CREATE VIRTUAL TABLE words USING fts5(title, body, prefix='2 3'); "
        "INSERT INTO words(words, rank) VALUES ('pgsz', 64)");
  }

  sql::Db& db() { return db_; }
  void exec(const std::string& sql) {
    if (auto done = db_.exec(sql); !done) throw std::runtime_error(done.error().message);
  }

  Rows fts_rows(const std::string& word) {
    auto walk = search::prepare_walk<FtsRows, kFunction, kPointer>(db_, "words");
    if (!walk) throw std::runtime_error(walk.error().message);
    FtsRows rows;
    walk->bind(1, "\"" + word + "\"").bind_pointer(2, &rows, kPointer);
    if (auto read = walk->each([](sql::Stmt&) {}); !read) throw std::runtime_error(read.error().message);
    return rows.rows;
  }

 private:
  zemly::testing::TempDir dir_;
  sql::Db db_;
};

Rows segment_rows(search::FtsSegments& segments, const std::string& word) {
  auto list = segments.list(word);
  EXPECT_TRUE(list) << word;
  Rows rows;
  if (!list) return rows;
  while (list->next()) add_row(rows, list->row().id, list->row().positions);
  EXPECT_FALSE(list->unreadable()) << word;
  return rows;
}

// Rows of words over several segments: lists and position lists that go on over many pages, rows
// that hold a word in one column only, ids far apart, rows changed and deleted in newer segments.
// The words to look up, four of them in no row.
std::vector<std::string> fill(Table& table) {
  std::mt19937 random(20261217);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 60; ++i) vocabulary.push_back("w" + std::to_string(i * 7919 % 1000));
  const auto text = [&](std::size_t words) {
    std::string out;
    // Earlier words are commoner, as in speech.
    for (std::size_t i = 0; i < words; ++i) out += vocabulary[random() % (1 + random() % vocabulary.size())] + " ";
    return out;
  };
  auto insert = table.db().prepare("INSERT INTO words(rowid, title, body) VALUES (?1, ?2, ?3)");
  if (!insert) throw std::runtime_error(insert.error().message);
  std::int64_t rowid = 1;
  table.exec("BEGIN");
  for (int row = 0; row < 600; ++row) {
    // Mostly close ids; now and then a jump of a few thousand or of several billion.
    rowid += row % 97 == 0 ? 5'000'000'000 : row % 13 == 0 ? 4'000 : 1;
    std::string body = row % 50 == 0 ? std::string() : text(1 + random() % 40);
    if (row % 111 == 0) {
      for (int i = 0; i < 3'000; ++i) body += "w0 ";  // a position list of thousands of bytes
    }
    insert->bind(1, rowid).bind(2, row % 3 == 0 ? text(3) : "").bind(3, body);
    if (auto done = insert->run(); !done) throw std::runtime_error(done.error().message);
    if (row % 100 == 99) table.exec("COMMIT; BEGIN");  // a segment per transaction
  }
  table.exec("COMMIT");
  table.exec(
      "UPDATE words SET body = 'w0 changed' WHERE rowid % 5 = 0; DELETE "
      "FROM words WHERE rowid % 7 = 0");

  std::vector<std::string> words = vocabulary;
  for (const char* more : {"changed", "a", "w5", "w9999", "zzz"}) {
    words.emplace_back(more);  // one written last, four never
  }
  return words;
}

// Every word's list read from the segments holds the rows and instances FTS5's own walk gives:
// lists and position lists that go on over many pages, rows that hold a word in one column only,
// ids far apart, and words that no row holds; over several segments, where newer ones hold rows
// changed and deleted since (the newest entry of a row is the row), and over the one they are then
// merged into.
TEST(FtsSegments, ListsEqualWhatFtsWalks) {
  Table table;
  const std::vector<std::string> words = fill(table);
  for (const bool merged : {false, true}) {
    SCOPED_TRACE(merged ? "merged" : "several segments");
    if (merged) table.exec("INSERT INTO words(words) VALUES ('optimize')");
    auto count = table.db().prepare("SELECT count(DISTINCT segid) FROM words_idx");
    ASSERT_TRUE(count && count->step());
    EXPECT_EQ(count->int64(0) > 1, !merged);
    count->reset();
    table.exec("BEGIN");
    auto segments = search::FtsSegments::open(table.db(), "words");
    ASSERT_TRUE(segments);
    ASSERT_TRUE(*segments);
    std::size_t spanning = 0;
    for (const std::string& word : words) {
      const Rows expected = table.fts_rows(word);
      EXPECT_EQ(segment_rows(**segments, word), expected) << word;
      for (const auto& [id, instances] : expected) spanning += instances.size() >= 3'000 ? 1 : 0;
    }
    EXPECT_GT(spanning, 0U);
    table.exec("COMMIT");
  }
}

// Pages damaged behind FTS5's back: a list read from them is either what FTS5 itself reads of them,
// or it is given up (each_row then has FTS5 walk it, which says what is wrong where it finds it).
// Each kind of damage is met in some list.
TEST(FtsSegments, ListsOfDamagedPagesAreGivenUpWhereTheyDoNotCheckOut) {
  struct Damage {
    const char* what;
    std::function<void(std::string& page)> spoil;
  };
  const Damage damages[] = {
      {"bytes zeroed in the middle of each page",
       [](std::string& page) { std::fill_n(page.begin() + static_cast<std::ptrdiff_t>(page.size() / 2 - 2), 4, '\0'); }},
      {"the first row id of a page that goes on with a list set below the row before",
       [](std::string& page) {
         const std::size_t first = static_cast<unsigned char>(page[0]) << 8 | static_cast<unsigned char>(page[1]);
         const std::size_t footer = static_cast<unsigned char>(page[2]) << 8 | static_cast<unsigned char>(page[3]);
         if (first != 4 || footer != page.size()) return;  // no row id, or a term on the page
         std::size_t end = first;
         if (!sql::read_varint(page, end)) return;
         // The same bytes, read as 1: leading groups of zero bits.
         std::fill(page.begin() + static_cast<std::ptrdiff_t>(first), page.begin() + static_cast<std::ptrdiff_t>(end), '\x80');
         page[end - 1] = '\x01';
       }},
      {"the second term of a page set before the first",
       [](std::string& page) {
         const std::size_t footer = static_cast<unsigned char>(page[2]) << 8 | static_cast<unsigned char>(page[3]);
         std::size_t offsets = footer;
         const auto first = sql::read_varint(page, offsets);
         const auto distance = sql::read_varint(page, offsets);
         if (!first || !distance || *first >= footer) return;
         std::size_t at = static_cast<std::size_t>(*first);
         const auto first_size = sql::read_varint(page, at);
         at = static_cast<std::size_t>(*first + *distance);
         const auto shared = sql::read_varint(page, at);
         const auto own = sql::read_varint(page, at);
         if (!first_size || !shared || !own || *own == 0 || *shared >= *first_size || at >= footer) return;
         page[at] = '\0';
       }},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Table table;
    const std::vector<std::string> words = fill(table);
    // Every leaf page of wide enough a list: not the structure and averages records.
    std::vector<std::pair<std::int64_t, std::string>> pages;
    {
      auto read = table.db().prepare("SELECT id, block FROM words_data WHERE id > 10 AND length(block) >= 16");
      ASSERT_TRUE(read);
      ASSERT_TRUE(read->each([&](sql::Stmt& row) { pages.emplace_back(row.int64(0), std::string(row.blob(1))); }));
    }
    auto write = table.db().prepare("UPDATE words_data SET block = ?2 WHERE id = ?1");
    ASSERT_TRUE(write);
    for (auto& [id, page] : pages) {
      damage.spoil(page);
      ASSERT_TRUE(write->bind(1, id).bind_blob(2, page).run());
    }

    std::size_t given_up = 0;
    table.exec("BEGIN");
    auto segments = search::FtsSegments::open(table.db(), "words");
    ASSERT_TRUE(segments);
    ASSERT_TRUE(*segments);
    for (const std::string& word : words) {
      auto list = (*segments)->list(word);
      Rows rows;
      if (list) {
        while (list->next()) add_row(rows, list->row().id, list->row().positions);
      }
      if (!list || list->unreadable()) {
        ++given_up;
        continue;
      }
      std::optional<Rows> fts;
      try {
        fts = table.fts_rows(word);
      } catch (const std::runtime_error&) {
      }
      EXPECT_EQ(std::optional(rows), fts) << word;
    }
    table.exec("COMMIT");
    EXPECT_GT(given_up, 0U);
  }
}

}  // namespace
