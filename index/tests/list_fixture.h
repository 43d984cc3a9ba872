#pragma once

// A small index for the list and search tests: meetings are written straight into the store's
// tables (their text files cut by the real passage cutter) and read back through a read
// connection, as the query thread reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "index/fold_check.h"
#include "index/passages.h"
#include "index/search_near.h"
#include "index/store.h"
#include "index/tests/files.h"
#include "testing/support/temp_dir.h"

namespace testing_support {

struct MeetingSpec {
  std::string id;
  std::string title = "Meeting";
  std::int64_t date_ms = 0;
  std::optional<std::int64_t> length_s{};
  std::string kind = "live";
  std::int64_t photos = 0;
  std::int64_t screenshots = 0;
  std::vector<std::string> people{};
  std::map<std::string, std::string> files{};  // file name → text; text files are cut into passages
};

class IndexFixture {
 public:
  IndexFixture() {
    auto opened = store::Store::open(dir_ / "meetings.sqlite");
    if (!opened) throw std::runtime_error("cannot open the test index");
    store_.emplace(std::move(opened->first));
    // Filled as a scan leaves it: the meetings written here are all there are.
    if (!store_->db().exec(store::kFilled)) throw std::runtime_error("cannot mark the test index filled");
    auto reader = store_->reader(store::Store::Helper::one);
    if (!reader) throw std::runtime_error("cannot open a read connection");
    reader_.emplace(std::move(*reader));
    auto folds = search::FoldCheck::open(store_->db());
    if (!folds) throw std::runtime_error("cannot open the fold check");
    folds_.emplace(std::move(*folds));
  }

  // The read connection, and the second one beside it.
  sql::Db& db() { return reader_->db(); }
  sql::Db* helper() { return reader_->helper(); }

  void add(const MeetingSpec& meeting) {
    exec("BEGIN");
    auto row = prepare(
        "INSERT INTO meetings(id, title, date_ms, date_source, length_s, ended, kind, account, photos, "
        "screenshots, meta_ok, topic, refs, dual, fingerprint, indexed_at) "
        "VALUES (?1, ?2, ?3, 'meta', ?4, 1, ?5, 0, ?6, ?7, 1, NULL, NULL, 0, 'f', 0)");
    row.bind(1, meeting.id).bind(2, meeting.title).bind(3, meeting.date_ms).bind(4, meeting.length_s);
    row.bind(5, meeting.kind).bind(6, meeting.photos).bind(7, meeting.screenshots);
    run(row);
    for (std::size_t pos = 0; pos < meeting.people.size(); ++pos) {
      auto person = prepare("INSERT INTO people(meeting_id, name, key, role, pos) VALUES (?1, ?2, ?3, 'participant', ?4)");
      person.bind(1, meeting.id).bind(2, meeting.people[pos]).bind(3, common::text::lower(meeting.people[pos]));
      person.bind(4, static_cast<std::int64_t>(pos));
      run(person);
    }
    insert_passage(meeting.id, passages::title({meeting.title}));
    std::int64_t mtime_ns = 1000;
    for (const auto& [name, text] : meeting.files) {
      auto file = prepare("INSERT INTO files(meeting_id, name, size, mtime_ns, text) VALUES (?1, ?2, ?3, ?4, ?5)");
      file.bind(1, meeting.id).bind(2, name).bind(3, static_cast<std::int64_t>(text.size())).bind(4, ++mtime_ns);
      file.bind(5, text);
      run(file);
      const auto kind = passages::file_kind(name);
      if (!kind) continue;
      for (const passages::Passage& p : passages::cut(name, kind->source, kind->lang, text, {})) insert_passage(meeting.id, p);
    }
    exec("COMMIT");
  }

  // Runs SQL on the writer connection.
  void exec(const char* sql) {
    if (auto done = store_->db().exec(sql); !done) throw std::runtime_error(done.error().message);
  }

  // Adds a title passage to a meeting added before, after every passage added so far: the passage
  // ids of that meeting then no longer follow one another.
  void add_title_passage(const std::string& meeting_id, const std::string& title) {
    exec("BEGIN");
    insert_passage(meeting_id, passages::title({title}));
    exec("COMMIT");
  }

 private:
  void insert_passage(const std::string& meeting_id, const passages::Passage& p) {
    auto row = prepare(
        "INSERT INTO passages(meeting_id, file, source, lang, line_start, line_end, at, speaker, photo, "
        "visual_kind, title, body, text_sha) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    row.bind(1, meeting_id).bind(2, p.file).bind(3, passages::source_word(p.source)).bind(4, p.lang);
    row.bind(5, std::int64_t{p.line_start}).bind(6, std::int64_t{p.line_end}).bind(7, p.at).bind(8, p.speaker);
    row.bind(9, p.photo).bind(10, p.visual_kind).bind(11, p.title).bind(12, p.body).bind(13, p.text_sha);
    run(row);
    const std::int64_t id = store_->db().last_insert_rowid();
    for (const char* table : {"passages_word", "passages_fuzzy"}) {
      auto fts = prepare(std::string("INSERT INTO ") + table + "(rowid, title, body) VALUES (?1, ?2, ?3)");
      fts.bind(1, id).bind(2, p.title).bind(3, p.body);
      run(fts);
    }
    // As the scan does, over the meeting's passages so far.
    auto record = prepare(
        "INSERT INTO meeting_text (meeting_id, folds_alike, longest_run) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (meeting_id) DO UPDATE SET folds_alike = folds_alike AND excluded.folds_alike, "
        "longest_run = max(longest_run, excluded.longest_run)");
    const auto alike = [&](const std::optional<std::string>& text) { return !text || folds_->agrees(*text); };
    const auto run_of = [](const std::optional<std::string>& text) { return text ? search::longest_run(*text) : 0; };
    record.bind(1, meeting_id).bind(2, std::int64_t{alike(p.title) && alike(p.body)});
    record.bind(3, static_cast<std::int64_t>(std::max(run_of(p.title), run_of(p.body))));
    run(record);
  }

  sql::Stmt prepare(const std::string& sql) {
    auto stmt = store_->db().prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error().message);
    return std::move(*stmt);
  }
  static void run(sql::Stmt& stmt) {
    if (auto done = stmt.run(); !done) throw std::runtime_error(done.error().message);
  }
  zemly::testing::TempDir dir_;
  std::optional<store::Store> store_;
  std::optional<store::Reader> reader_;
  std::optional<search::FoldCheck> folds_;
};

}  // namespace testing_support
