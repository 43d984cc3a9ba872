/*
 * Brings the index in line with the folders under the events path, reading again only those whose
 * fingerprint differs from the stored one. A scan lists the folders, compares fingerprints,
 * removes meetings whose folder is gone, then reads and writes the changed folders one by one,
 * each in its own transaction. The prepared statements, the map of stored fingerprints and the
 * report are shared by these steps. The closing metadata is written only once the work list has
 * been gone through without a stop or a database error, and a rebuild is an emptying followed by
 * an ordinary scan.
 */
#include "index/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <set>
#include <vector>

#include "index/entries.h"
#include "index/fold_check.h"
#include "index/folder.h"
#include "index/passages.h"
#include "index/search_near.h"

namespace scan {

namespace {

using sql::Sql;
using sql::Stmt;
using sql::Transaction;
using Prints = std::map<std::string, std::string, std::less<>>;

// Below this many meetings a scan refreshes the planner's figures as the index grows.
constexpr std::size_t kSmallIndex = 64;

// load_previous reads these columns by position, 0 for title up to 13 for the local time text, so
// a column added in the middle shifts the rest. The last column turns date_ms back into the local
// text that a folder date carries.
constexpr std::string_view kSelectMeeting =
    "SELECT title, date_ms, date_source, length_s, ended, kind, account, photos, screenshots, meta_ok, topic, "
    "refs, dual, strftime('%Y-%m-%d %H:%M:%S', date_ms / 1000, 'unixepoch', 'localtime') FROM meetings WHERE id = ?1";
constexpr std::string_view kSelectPeople = "SELECT name, key, role FROM people WHERE meeting_id = ?1 ORDER BY pos";
// Reads ?1 as local time and gives UTC milliseconds, the reverse of the strftime column in
// kSelectMeeting. An impossible time gives NULL, which date_ms turns into 0.
constexpr std::string_view kLocalToUtc = "SELECT unixepoch(?1, 'utc') * 1000";
constexpr std::string_view kInsertMeeting =
    "INSERT INTO meetings (id, title, date_ms, date_source, length_s, ended, kind, account, photos, screenshots, "
    "meta_ok, topic, refs, dual, fingerprint, indexed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16)";
constexpr std::string_view kInsertPerson =
    "INSERT INTO people (meeting_id, name, key, role, pos) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertFile =
    "INSERT INTO files (meeting_id, name, size, mtime_ns, text) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertPassage =
    "INSERT INTO passages (meeting_id, file, source, lang, line_start, line_end, at, speaker, photo, visual_kind, "
    "title, body, text_sha) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr std::string_view kInsertWord = "INSERT INTO passages_word(rowid, title, body) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertFuzzy = "INSERT INTO passages_fuzzy(rowid, title, body) VALUES (?1, ?2, ?3)";
constexpr std::string_view kForgetSkip = "DELETE FROM skipped WHERE id = ?1";
constexpr std::string_view kRememberSkip = "INSERT OR REPLACE INTO skipped (id, fingerprint) VALUES (?1, ?2)";
constexpr std::string_view kSelectPassages = "SELECT id, title, body FROM passages WHERE meeting_id = ?1";
// In FTS5 a value in the column named after the table is a command, so this INSERT removes an
// entry. The title and body bound must be those that were indexed, or the full-text index no
// longer matches its rows.
constexpr std::string_view kDeleteWord =
    "INSERT INTO passages_word(passages_word, rowid, title, body) VALUES ('delete', ?1, ?2, ?3)";
constexpr std::string_view kDeleteFuzzy =
    "INSERT INTO passages_fuzzy(passages_fuzzy, rowid, title, body) VALUES ('delete', ?1, ?2, ?3)";
constexpr std::string_view kDeletePassages = "DELETE FROM passages WHERE meeting_id = ?1";
constexpr std::string_view kDeletePeople = "DELETE FROM people WHERE meeting_id = ?1";
constexpr std::string_view kDeleteFiles = "DELETE FROM files WHERE meeting_id = ?1";
constexpr std::string_view kDeleteMeeting = "DELETE FROM meetings WHERE id = ?1";
constexpr std::string_view kRecordText =
    "INSERT OR REPLACE INTO meeting_text (meeting_id, folds_alike, longest_run) VALUES (?1, ?2, ?3)";
constexpr std::string_view kForgetText = "DELETE FROM meeting_text WHERE meeting_id = ?1";
constexpr std::string_view kInsertLeftOut = "INSERT INTO left_out (meeting_id, file, reason) VALUES (?1, ?2, ?3)";
constexpr std::string_view kForgetLeftOut = "DELETE FROM left_out WHERE meeting_id = ?1";
constexpr std::string_view kWriteMeta =
    "INSERT INTO meta (key, value) VALUES ('last_read_at', ?1), ('events', ?2) "
    "ON CONFLICT (key) DO UPDATE SET value = excluded.value";
// The two full-text tables are emptied by command, since their entries could otherwise only be
// taken out one at a time with the old text. The meta table is left alone here.
constexpr std::string_view kEmptyAll =
    "INSERT INTO passages_word(passages_word) VALUES ('delete-all'); "
    "INSERT INTO passages_fuzzy(passages_fuzzy) VALUES ('delete-all'); "
    "DELETE FROM passages; DELETE FROM people; DELETE FROM files; DELETE FROM meeting_text; DELETE FROM left_out; "
    "DELETE FROM meetings; "
    "DELETE FROM skipped;";

// The connection with its statements, each prepared on first use and kept for the whole scan.
class Statements {
 public:
  explicit Statements(sql::Db& db) : db_(db) {}

  // The same text yields the same Stmt, so one use must be finished or reset before the next
  // caller binds it. The pointer stays valid as long as this object lives: map nodes do not move
  // when others are added, and no entry is removed.
  Sql<Stmt*> get(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found != cache_.end()) return &found->second;
    auto prepared = db_.prepare(sql);
    if (!prepared) return common::err(prepared.error());
    return &cache_.emplace(std::string(sql), std::move(*prepared)).first->second;
  }

  // Runs a statement that takes only the folder name.
  Sql<void> run(std::string_view sql, std::string_view name) {
    auto stmt = get(sql);
    if (!stmt) return common::err(stmt.error());
    return (*stmt)->bind(1, name).run();
  }

  sql::Db& db() { return db_; }

  // The fold check, opened on first use.
  Sql<search::FoldCheck*> fold_check() {
    if (!folds_) {
      auto folds = search::FoldCheck::open(db_);
      if (!folds) return common::err(folds.error());
      folds_.emplace(std::move(*folds));
    }
    return &*folds_;
  }

 private:
  sql::Db& db_;
  // The transparent comparison lets get look up a string_view without building a string; only a
  // first use copies the text.
  std::map<std::string, Stmt, std::less<>> cache_;
  std::optional<search::FoldCheck> folds_;
};

// What the near step needs to know of a meeting's text: whether every passage folds alike for
// search and the trigram index, and its longest word run.
class TextFacts {
 public:
  explicit TextFacts(search::FoldCheck& folds) : folds_(folds) {}

  // Absent text changes nothing. One text that does not agree turns the flag off for the whole
  // meeting, and later texts are then no longer checked for it, while the run length is still the
  // largest seen: runs of 2, 40 and 7 give 40.
  void add(const std::optional<std::string>& text) {
    if (!text) return;
    alike_ = alike_ && folds_.agrees(*text);
    longest_ = std::max(longest_, search::longest_run(*text));
  }

  // A meeting without passages is recorded too, with the starting values 1 and 0; without a row
  // record_missing_texts would pick it up again at every scan.
  Sql<void> record(Statements& sql, std::string_view name) const {
    auto record = sql.get(kRecordText);
    if (!record) return common::err(record.error());
    (*record)->bind(1, name).bind(2, std::int64_t{alike_}).bind(3, static_cast<std::int64_t>(longest_));
    return (*record)->run();
  }

 private:
  search::FoldCheck& folds_;
  bool alike_ = true;
  std::size_t longest_ = 0;
};

// Works from the passages just written rather than from the table. Title and body are added
// separately, so a word run is not counted across the two.
Sql<void> record_text(Statements& sql, std::string_view name, const std::vector<passages::Passage>& written) {
  auto folds = sql.fold_check();
  if (!folds) return common::err(folds.error());
  TextFacts facts(**folds);
  for (const passages::Passage& p : written) {
    facts.add(p.title);
    facts.add(p.body);
  }
  return facts.record(sql, name);
}

// A file written before the meeting_text record gets it when opened, empty: its meetings get their
// rows here, from their passages, one meeting a transaction, so that the near step need not read
// their text at every search until each is written again.
Sql<bool> record_missing_texts(Statements& sql, ScanObserver& observer) {
  // The names are collected first and the reading statement ends with this block, so it is no
  // longer open when the loop below starts writing to the same connection.
  std::vector<std::string> missing;
  {
    auto stmt = sql.db().prepare("SELECT id FROM meetings WHERE id NOT IN (SELECT meeting_id FROM meeting_text)");
    if (!stmt) return common::err(stmt.error());
    if (auto read = stmt->each([&](Stmt& row) { missing.push_back(row.text(0)); }); !read) return common::err(read.error());
  }
  auto folds = sql.fold_check();
  if (!folds) return common::err(folds.error());
  auto texts = sql.get(kSelectPassages);
  if (!texts) return common::err(texts.error());
  for (const std::string& name : missing) {
    // Meetings committed before a stop keep their rows, and the query above leaves them out next
    // time, so the work goes on where it ended. False tells scan that it was stopped, as distinct
    // from an error.
    if (observer.should_stop()) return false;
    Transaction tx(sql.db());
    if (auto begun = tx.begin(); !begun) return common::err(begun.error());
    TextFacts facts(**folds);
    auto read = (*texts)->bind(1, name).each([&](Stmt& row) {
      facts.add(row.optional_text(1));
      facts.add(row.optional_text(2));
    });
    if (!read) return common::err(read.error());
    if (auto recorded = facts.record(sql, name); !recorded) return common::err(recorded.error());
    if (auto done = tx.commit(); !done) return common::err(done.error());
  }
  return true;
}

// Opens no transaction of its own: the steps only make sense together, so FolderWriter and
// remove_gone wrap the call in one, and a caller of clear_meeting has to see to it itself. A name
// without rows is no error.
Sql<void> clear(Statements& sql, std::string_view name) {
  auto select = sql.get(kSelectPassages);
  if (!select) return common::err(select.error());
  auto forget_word = sql.get(kDeleteWord);
  if (!forget_word) return common::err(forget_word.error());
  auto forget_fuzzy = sql.get(kDeleteFuzzy);
  if (!forget_fuzzy) return common::err(forget_fuzzy.error());

  // The full-text tables keep no copy of their text: forgetting needs the old title and body.
  auto forgotten = (*select)->bind(1, name).each([&](Stmt& row) -> Sql<void> {
    for (Stmt* forget : {*forget_word, *forget_fuzzy}) {
      forget->bind(1, row.int64(0)).bind(2, row.optional_text(1)).bind(3, row.optional_text(2));
      if (auto done = forget->run(); !done) return done;
    }
    return {};
  });
  if (!forgotten) return forgotten;
  // Only now may the passages go, since the loop above reads the old text from them. The skipped
  // table is not touched.
  for (std::string_view statement :
       {kDeletePassages, kDeletePeople, kDeleteFiles, kForgetText, kForgetLeftOut, kDeleteMeeting}) {
    if (auto done = sql.run(statement, name); !done) return done;
  }
  return {};
}

// A word other than the two tested, an unknown one included, reads as live.
folder::Kind kind_from_word(std::string_view word) {
  if (word == "link") return folder::Kind::link;
  if (word == "upload") return folder::Kind::upload;
  return folder::Kind::live;
}

// As with the kind, an unknown word falls back to a default, here participant.
folder::Role role_from_word(std::string_view word) {
  if (word == "attendee") return folder::Role::attendee;
  if (word == "organizer") return folder::Role::organizer;
  return folder::Role::participant;
}

// What the index holds for a meeting, as the folder reader's previous metadata.
Sql<std::optional<folder::MeetingMeta>> load_previous(Statements& sql, std::string_view name) {
  auto select = sql.get(kSelectMeeting);
  if (!select) return common::err(select.error());
  Stmt& row = **select;
  row.bind(1, name);
  auto found = row.step();
  // The statement is kept in the cache, so it is reset on this early way out as well; SQLite
  // refuses to bind a statement that is still in the middle of its rows.
  if (!found || !*found) {
    row.reset();
    if (!found) return common::err(found.error());
    return std::optional<folder::MeetingMeta>();
  }
  folder::MeetingMeta meta;
  meta.id = std::string(name);
  meta.title = row.text(0);
  // This view points into the current row and is valid only until the statement steps or is reset,
  // so it is compared at once and not kept.
  std::string_view source = row.text_view(2);
  if (source == "folder") {
    // A folder date is kept as local text, not as milliseconds, so it comes from the strftime
    // column; the other two sources take date_ms as stored.
    meta.date = folder::FolderDate{row.text(13)};
  } else if (source == "meta") {
    meta.date = folder::MetaDate{row.int64(1)};
  } else {
    meta.date = folder::ModifiedDate{row.int64(1)};
  }
  meta.length_s = row.optional_int64(3);
  meta.ended = row.int64(4) != 0;
  meta.kind = kind_from_word(row.text_view(5));
  meta.account = row.int64(6) != 0;
  meta.photos = static_cast<std::uint32_t>(row.int64(7));
  meta.screenshots = static_cast<std::uint32_t>(row.int64(8));
  meta.meta_ok = row.int64(9) != 0;
  meta.topic = row.optional_text(10);
  meta.refs = row.optional_text(11);
  meta.dual = row.int64(12) != 0;
  row.reset();

  auto people = sql.get(kSelectPeople);
  if (!people) return common::err(people.error());
  auto listed = (*people)->bind(1, name).each([&](Stmt& person) -> Sql<void> {
    meta.people.push_back({person.text(0), person.text(1), role_from_word(person.text_view(2))});
    return {};
  });
  if (!listed) return common::err(listed.error());
  return std::optional(std::move(meta));
}

// The meeting's start in milliseconds; a folder name's local time is converted by SQLite, and an
// impossible one (month or day 00) gives 0.
Sql<std::int64_t> date_ms(Statements& sql, const folder::Date& date) {
  if (const auto* meta = std::get_if<folder::MetaDate>(&date)) return meta->ms;
  if (const auto* modified = std::get_if<folder::ModifiedDate>(&date)) return modified->ms;
  auto convert = sql.get(kLocalToUtc);
  if (!convert) return common::err(convert.error());
  Stmt& stmt = **convert;
  stmt.bind(1, std::get<folder::FolderDate>(date).local_text);
  auto row = stmt.step();
  // The value is taken before the reset, which ends the row, and an error is returned only after
  // it, so that the cached statement is ready for the next meeting either way.
  std::int64_t ms = row.ok() && *row && !stmt.is_null(0) ? stmt.int64(0) : 0;
  stmt.reset();
  if (!row) return common::err(row.error());
  return ms;
}

// Each passage goes into three tables under one number: the row's id in passages is the rowid in
// both full-text tables, which is how clear later finds the entries to forget.
Sql<void> insert_passage(Statements& sql, std::string_view name, const passages::Passage& p) {
  auto insert = sql.get(kInsertPassage);
  if (!insert) return common::err(insert.error());
  (*insert)
      ->bind(1, name)
      .bind(2, p.file)
      .bind(3, passages::source_word(p.source))
      .bind(4, p.lang)
      .bind(5, std::int64_t{p.line_start})
      .bind(6, std::int64_t{p.line_end})
      .bind(7, p.at)
      .bind(8, p.speaker)
      .bind(9, p.photo)
      .bind(10, p.visual_kind)
      .bind(11, p.title)
      .bind(12, p.body)
      .bind(13, p.text_sha);
  if (auto done = (*insert)->run(); !done) return done;
  // Read before the full-text inserts, which can themselves change the connection's last rowid.
  std::int64_t rowid = sql.db().last_insert_rowid();
  for (std::string_view statement : {kInsertWord, kInsertFuzzy}) {
    auto fts = sql.get(statement);
    if (!fts) return common::err(fts.error());
    if (auto done = (*fts)->bind(1, rowid).bind(2, p.title).bind(3, p.body).run(); !done) return done;
  }
  return {};
}

// Replaces the meeting as a whole instead of comparing old and new rows, so it must run inside the
// caller's transaction. The fingerprint stored is the one handed in, taken before the files were
// read.
Sql<void> write_meeting(Statements& sql, const folder::MeetingRead& read, const std::string& fingerprint) {
  const folder::MeetingMeta& meta = read.meta;
  const std::string& name = meta.id;
  if (auto cleared = clear(sql, name); !cleared) return cleared;
  auto ms = date_ms(sql, meta.date);
  if (!ms) return common::err(ms.error());

  auto meeting = sql.get(kInsertMeeting);
  if (!meeting) return common::err(meeting.error());
  (*meeting)
      ->bind(1, name)
      .bind(2, meta.title)
      .bind(3, *ms)
      .bind(4, folder::date_source(meta.date))
      .bind(5, meta.length_s)
      .bind(6, std::int64_t{meta.ended})
      .bind(7, folder::kind_word(meta.kind))
      .bind(8, std::int64_t{meta.account})
      .bind(9, std::int64_t{meta.photos})
      .bind(10, std::int64_t{meta.screenshots})
      .bind(11, std::int64_t{meta.meta_ok})
      .bind(12, meta.topic)
      .bind(13, meta.refs)
      .bind(14, std::int64_t{meta.dual})
      .bind(15, fingerprint)
      .bind(16, store::now_ms());
  if (auto done = (*meeting)->run(); !done) return done;

  auto person = sql.get(kInsertPerson);
  if (!person) return common::err(person.error());
  // The position keeps the order in which the reader gave the people; load_previous gets them back
  // in that order.
  std::int64_t pos = 0;
  for (const folder::Person& p : meta.people) {
    (*person)->bind(1, name).bind(2, p.name).bind(3, p.key).bind(4, folder::role_word(p.role)).bind(5, pos++);
    if (auto done = (*person)->run(); !done) return done;
  }

  auto file = sql.get(kInsertFile);
  if (!file) return common::err(file.error());
  for (const folder::FileStat& f : read.files) {
    (*file)->bind(1, name).bind(2, f.name).bind(3, static_cast<std::int64_t>(f.size)).bind(4, f.mtime_ns).bind(5, f.text);
    if (auto done = (*file)->run(); !done) return done;
  }

  for (const passages::Passage& p : read.passages) {
    if (auto done = insert_passage(sql, name, p); !done) return done;
  }
  auto left_out = sql.get(kInsertLeftOut);
  if (!left_out) return common::err(left_out.error());
  for (const folder::LeftOut& f : read.left_out) {
    if (auto done = (*left_out)->bind(1, name).bind(2, f.file).bind(3, f.reason).run(); !done) return done;
  }
  if (auto recorded = record_text(sql, name, read.passages); !recorded) return recorded;
  // A folder that was skipped earlier is a meeting now, so its skip row goes in the same
  // transaction and the name does not stand in both tables.
  return sql.run(kForgetSkip, name);
}

// Counts a folder as failed, with what failed in it.
void fail(ScanReport& report, std::vector<Failure> failures) {
  // A folder counts once however many failures it brings: three files left out add 1 to failed and
  // three entries to failures.
  ++report.failed;
  std::move(failures.begin(), failures.end(), std::back_inserter(report.failures));
}

// The empty middle field marks a failure of the folder itself rather than of one file in it. The
// name is converted because it may come from the list of names that are not UTF-8.
Failure folder_failure(std::string_view name, std::string_view reason) {
  return {entries::to_valid_utf8(std::string(name)), std::nullopt, std::string(reason)};
}

// Folder name → the files its meeting's rows hold none or only a part of, as failures.
Sql<std::map<std::string, std::vector<Failure>, std::less<>>> stored_left_out(sql::Db& db) {
  auto stmt = db.prepare("SELECT meeting_id, file, reason FROM left_out ORDER BY meeting_id, file");
  if (!stmt) return common::err(stmt.error());
  std::map<std::string, std::vector<Failure>, std::less<>> out;
  auto read = stmt->each([&](Stmt& row) { out[row.text(0)].push_back({row.text(0), row.text(1), row.text(2)}); });
  if (!read) return common::err(read.error());
  return out;
}

// One folder to read. The fingerprint was taken while the folders were compared, so it is older
// than the content that will be read.
struct WorkItem {
  std::string name;
  std::filesystem::path path;
  std::string fingerprint;
};

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Reads one changed folder and writes what it holds in one transaction.
class FolderWriter {
 public:
  FolderWriter(Statements& sql, Prints& meetings, ScanReport& report, std::uint64_t byte_limit,
               ScanObserver& observer)
      : sql_(sql), meetings_(meetings), report_(report), byte_limit_(byte_limit), observer_(observer) {}

  // Ends in one of three ways: a folder that can't be read is reported and its rows stay, a
  // meeting is written anew, and a folder that is no meeting loses its rows and is remembered as
  // skipped. Only database errors are returned, since those end the scan.
  Sql<void> handle(const WorkItem& item) {
    // Noted before the map is changed below, because the choice between added and changed at the
    // end still needs the earlier answer.
    bool existed = meetings_.contains(item.name);
    std::optional<folder::MeetingMeta> previous;
    if (existed) {
      auto loaded = load_previous(sql_, item.name);
      if (!loaded) return common::err(loaded.error());
      previous = std::move(*loaded);
    }
    auto read = folder::read_meeting(item.path, item.name, previous, byte_limit_);
    if (!read) {
      // Nothing is stored for the failed folder, so its fingerprint still differs from the index
      // and the next scan tries it again. An older version of the meeting stays searchable and
      // counts as seen.
      fail(report_, {folder_failure(item.name, reason_word(reason_of(read.error())))});
      if (existed) ++report_.seen;
      return {};
    }
    observer_.after_read(item.name);
    // Shows whether the files changed while they were being read. The earlier fingerprint is
    // stored all the same: if A was taken before and the folder is now at B, A goes into the
    // index, and the next scan finds B and reads the folder again.
    auto again = fingerprint(item.path);
    if (!again || *again != item.fingerprint) ++report_.changed_during_read;

    // Begun only after the files have been read, so that slow reading does not hold the
    // transaction open.
    Transaction tx(sql_.db());
    if (auto begun = tx.begin(); !begun) return begun;
    if (auto* meeting = std::get_if<folder::MeetingRead>(&*read)) {
      if (auto written = write_meeting(sql_, *meeting, item.fingerprint); !written) return written;
      if (!meeting->left_out.empty()) {
        std::vector<Failure> files;
        for (const folder::LeftOut& f : meeting->left_out) files.push_back({item.name, f.file, std::string(f.reason)});
        fail(report_, std::move(files));
      }
      // The map has to follow the table: scan uses its size to decide when to refresh the
      // statistics.
      meetings_[item.name] = item.fingerprint;
      ++(existed ? report_.changed : report_.added);
      ++report_.seen;
    } else {
      if (existed) {
        if (auto cleared = clear(sql_, item.name); !cleared) return cleared;
        meetings_.erase(item.name);
        ++report_.removed;
      }
      // Remembered with its fingerprint, the folder is passed over by later scans until one of its
      // relevant files changes.
      auto remember = sql_.get(kRememberSkip);
      if (!remember) return common::err(remember.error());
      if (auto done = (*remember)->bind(1, item.name).bind(2, item.fingerprint).run(); !done) return done;
    }
    return tx.commit();
  }

 private:
  Statements& sql_;
  Prints& meetings_;
  ScanReport& report_;
  std::uint64_t byte_limit_;
  ScanObserver& observer_;
};

// Listed means present, not readable: a folder that could not be read is still in the set and
// keeps its rows. Each meeting is removed in its own transaction, so those already removed stay
// removed if a later one fails.
Sql<void> remove_gone(Statements& sql, Prints& meetings, const Prints& skipped,
                      const std::set<std::string, std::less<>>& listed, ScanReport& report) {
  for (auto it = meetings.begin(); it != meetings.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    Transaction tx(sql.db());
    if (auto begun = tx.begin(); !begun) return begun;
    if (auto cleared = clear(sql, it->first); !cleared) return cleared;
    if (auto done = tx.commit(); !done) return done;
    // Erased only after clear and the commit, because clear is given the name as a view of this
    // entry's key; erase returns the next entry to look at.
    it = meetings.erase(it);
    ++report.removed;
  }
  for (const auto& [name, print] : skipped) {
    if (listed.contains(name)) continue;
    if (auto done = sql.run(kForgetSkip, name); !done) return done;
  }
  return {};
}

// Every folder has been read: the index is no longer being filled anew.
Sql<void> write_meta(Statements& sql, const std::filesystem::path& events) {
  // Both values are written by one statement. The filling mark is taken back after them, and scan
  // calls this only after its last folder, so a scan that was stopped leaves the mark in place.
  auto meta = sql.get(kWriteMeta);
  if (!meta) return common::err(meta.error());
  auto written = (*meta)->bind(1, std::to_string(store::now_ms())).bind(2, entries::to_valid_utf8(events.string())).run();
  if (!written) return written;
  return sql.db().exec(store::kFilled);
}

}  // namespace

// Carries the counts only; the list of failures is not part of this object.
nlohmann::json to_json(const ScanReport& r) {
  return {{"seen", r.seen},       {"added", r.added},         {"changed", r.changed},
          {"removed", r.removed}, {"unchanged", r.unchanged}, {"failed", r.failed},
          {"changed_during_read", r.changed_during_read},      {"ms", r.ms}};
}

std::string_view reason_word(Reason reason) {
  switch (reason) {
    case Reason::missing: return "missing";
    case Reason::denied: return "denied";
    case Reason::other: return "other";
  }
  return "other";
}

// Looks at the error number alone. A default error code, which scan uses for a path it could not
// resolve, has the value 0 and gives other.
Reason reason_of(const std::error_code& error) {
  if (error.value() == ENOENT) return Reason::missing;
  if (error.value() == EPERM || error.value() == EACCES) return Reason::denied;
  return Reason::other;
}

// Hashes one line per relevant regular file, with name, size, modification time, permissions,
// owner and group, without opening the files. A file with mode 0644 has 420 in its line, as the
// number is written in decimal. A folder with no relevant file still gets a fingerprint, that of
// an empty text.
common::Result<std::string, std::error_code> fingerprint(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  auto listed = entries::for_each(folder, [&](std::string_view name, const struct stat* st) {
    if (st == nullptr || !S_ISREG(st->st_mode)) return;
    bool relevant = name == "import.json" || name == "meeting.json" || name == "zemly-account.json" ||
                    passages::file_kind(name) || folder::is_photo_name(name);
    if (!relevant || !entries::valid_utf8(name)) return;
    std::string line(name);
    line.append("\t").append(std::to_string(st->st_size)).append("\t").append(std::to_string(entries::mtime_ns(*st)));
    // A file made readable again keeps its size and time: its permissions and owner tell it.
    line.append("\t").append(std::to_string(st->st_mode & 07777)).append("\t").append(std::to_string(st->st_uid));
    line.append("\t").append(std::to_string(st->st_gid));
    lines.push_back(std::move(line));
  });
  if (!listed) return common::err(listed.error());
  // The directory may list its files in a different order another time; sorting makes the hash
  // depend on the files alone.
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(lines[i]);
  }
  return passages::sha(joined);
}

// Expects a statement whose first two columns are name and fingerprint; it serves both the
// meetings and the skipped table.
Sql<Prints> prints(sql::Db& db, std::string_view statement) {
  auto stmt = db.prepare(statement);
  if (!stmt) return common::err(stmt.error());
  Prints out;
  auto read = stmt->each([&](Stmt& row) -> Sql<void> {
    out.emplace(row.text(0), row.text(1));
    return {};
  });
  if (!read) return common::err(read.error());
  return out;
}

Sql<void> clear_meeting(sql::Db& db, std::string_view name) {
  Statements sql(db);
  return clear(sql, name);
}

// Stopping gives the error Stopped, but what was committed before it stays. Failures of single
// folders go into the report instead and do not end the scan.
Scanned scan(store::Store& store, const std::filesystem::path& events, std::uint64_t byte_limit,
             ScanObserver& observer) {
  auto start = std::chrono::steady_clock::now();
  auto listed = folder::list_folders(events);
  // Must come before any removal: if an unreadable events folder were taken for an empty one,
  // every meeting would look gone and be deleted.
  if (!listed) return common::err(ScanError(EventsUnreadable{reason_of(listed.error())}));

  auto sql_error = [](sql::Error error) { return common::err(ScanError(std::move(error))); };
  sql::Db& db = store.db();
  auto meetings = prints(db, "SELECT id, fingerprint FROM meetings");
  if (!meetings) return sql_error(meetings.error());
  auto skipped = prints(db, "SELECT id, fingerprint FROM skipped");
  if (!skipped) return sql_error(skipped.error());
  auto left_out = stored_left_out(db);
  if (!left_out) return sql_error(left_out.error());

  ScanReport report;
  for (const std::string& name : listed->not_utf8) fail(report, {folder_failure(name, "name_not_utf8")});
  std::vector<WorkItem> work;
  auto base = folder::canonical_events(events);
  for (const std::string& name : listed->names) {
    auto path = base ? folder::resolve_in(*base, name) : std::nullopt;
    auto print = path ? fingerprint(*path) : common::Result<std::string, std::error_code>(common::err(std::error_code()));
    if (!print) {
      fail(report, {folder_failure(name, path ? reason_word(reason_of(print.error())) : "other")});
      // The meeting's older rows stay in the index, so it is counted as seen as well as failed.
      if (meetings->contains(name)) ++report.seen;
      continue;
    }
    // The folder is not read again, but files left out when it was written are reported anew from
    // the stored rows, so one folder can count as both unchanged and failed.
    if (auto stored = meetings->find(name); stored != meetings->end() && stored->second == *print) {
      ++report.unchanged;
      ++report.seen;
      if (auto files = left_out->find(name); files != left_out->end()) fail(report, std::move(files->second));
      continue;
    }
    // An unchanged skipped folder adds to none of the counts.
    if (auto stored = skipped->find(name); stored != skipped->end() && stored->second == *print) continue;
    work.push_back({name, std::move(*path), std::move(*print)});
  }

  Statements sql(db);
  // Built from the full listing and not from the work list, so that unchanged and failed folders
  // are not mistaken for removed ones.
  std::set<std::string, std::less<>> names(listed->names.begin(), listed->names.end());
  if (auto removed = remove_gone(sql, *meetings, *skipped, names, report); !removed) return sql_error(removed.error());

  // The planner's figures were taken at the index's size before this scan (by the last scan or at
  // start). Taken on one meeting or a few tiny ones they make finding a meeting's rows read the
  // whole table, which this scan does for every folder it writes. So while the index is small they
  // are taken again each time it doubles; figures of dozens of meetings keep those lookups on their
  // indexes however far the tables grow, and refreshing large tables during a scan costs more than
  // it brings.
  std::size_t measured = meetings->size();
  // Progress counts every meeting the index holds up to date, not only this scan's work: after a
  // scan that was cut off, the next one goes on from what the last one wrote.
  const std::uint64_t done_before = report.unchanged;
  FolderWriter writer(sql, *meetings, report, byte_limit, observer);
  for (std::size_t i = 0; i < work.size(); ++i) {
    // Asked between folders, so a folder is written whole or not begun. Those already written
    // match their fingerprints next time and are counted as unchanged.
    if (observer.should_stop()) return common::err(ScanError(Stopped{}));
    if (auto handled = writer.handle(work[i]); !handled) return sql_error(handled.error());
    if (auto merged = store.merge_step([&observer] { return observer.should_stop(); }); !merged) {
      return sql_error(merged.error());
    }
    // From an empty index the figures are taken at 2, 4, 8, 16, 32 and 64 meetings, then no more;
    // from 5 they are taken at 10, 20, 40 and 80. The floor of 1 keeps an empty index, where twice
    // 0 is 0, from refreshing before there are two meetings.
    if (measured < kSmallIndex && meetings->size() >= 2 * std::max<std::size_t>(measured, 1)) {
      if (auto refreshed = store.refresh_statistics(); !refreshed) return sql_error(refreshed.error());
      measured = meetings->size();
    }
    // With 90 folders unchanged and 10 to read, the first call reports 91 of 100. Folders that
    // fail or turn out to be no meeting move it on too.
    observer.progress(done_before + i + 1, done_before + work.size());
  }

  // Comes after the loop, since the meetings written there have their record already; what remains
  // are older ones that did not change.
  auto recorded = record_missing_texts(sql, observer);
  if (!recorded) return sql_error(recorded.error());
  if (!*recorded) return common::err(ScanError(Stopped{}));
  if (auto meta = write_meta(sql, events); !meta) return sql_error(meta.error());
  // Without a change to the meetings there is nothing new to measure or merge, so failed and
  // skipped folders alone do not cause this work.
  if (report.added + report.changed + report.removed > 0) {
    if (auto optimized = store.refresh_statistics(); !optimized) return sql_error(optimized.error());
    if (auto merged = store.merge_segments([&observer] { return observer.should_stop(); }); !merged) {
      return sql_error(merged.error());
    }
  }
  report.ms = elapsed_ms(start);
  return report;
}

Scanned rebuild(store::Store& store, const std::filesystem::path& events, std::uint64_t byte_limit,
                ScanObserver& observer) {
  // The listing serves only as a check before the index is emptied: if the folders can't be read,
  // the old index stays as it was. The scan below lists them again.
  auto listed = folder::list_folders(events);
  if (!listed) return common::err(ScanError(EventsUnreadable{reason_of(listed.error())}));
  Transaction tx(store.db());
  // One variable carries the outcome through the steps, and each runs only if those before it
  // succeeded.
  auto emptied = tx.begin();
  if (emptied) {
    // Emptying and marking the start of filling share a transaction, so an empty index is not seen
    // without the mark. It is committed before the scan, so a stop during that scan leaves a
    // partly filled index that the next scan continues.
    emptied = store.db().exec(std::string(kEmptyAll) + std::string(store::kMergeSettings) + std::string(store::kStartFilling));
  }
  if (emptied) emptied = tx.commit();
  if (emptied) emptied = store.compact_emptied();
  if (!emptied) return common::err(ScanError(emptied.error()));
  // With the tables empty no stored fingerprint matches, so every folder that can be fingerprinted
  // is read, and its meeting counts as added.
  return scan(store, events, byte_limit, observer);
}

}  // namespace scan
