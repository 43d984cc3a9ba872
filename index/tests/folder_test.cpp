/*
 * Checks how a meeting's folder on disk becomes metadata, file texts and passages. Name, time,
 * people and file-time helpers are called directly, mostly with tables of inputs and expected
 * results. The FolderRead tests build real folders with make and read them back through meeting or
 * no_meeting, which both go through read to folder::read_meeting. GoogleTest makes a new fixture
 * object for each test, so folders are shared between the cases of one test but not between tests.
 * The last tests cover listing the events folder and resolving a name inside it.
 */
#include "index/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <string>
#include <string_view>

#include "index/entries.h"
#include "index/tests/files.h"
#include "testing/support/temp_dir.h"

namespace {

using folder::FolderDate;
using folder::Kind;
using folder::MeetingMeta;
using folder::MeetingRead;
using folder::MetaDate;
using folder::ModifiedDate;
using folder::Person;
using folder::Role;
using zemly::testing::TempDir;
using testing_support::write_file;

// The byte limit for a meeting's text files, far above the text fixtures here, so that only tests
// which pass a smaller limit see a cut. The cap on meeting.json is a separate one,
// folder::kMetaLimit.
constexpr std::uint64_t kLimit = 16 * 1024 * 1024;

// The title is cut before a date and time even when these give no date, as with month 13, a
// five-digit time or a trailing "_copy"; a date without a time stays in the title. Four digits of
// time get ":00" for seconds. Fields are checked only against their upper ends, so "2025-00-00"
// passes as text while day 32, hour 24 and minute 60 do not.
TEST(FolderNameParts, TitleAndLocalDateText) {
  struct Case {
    std::string name;
    std::string title;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"weekly-sync_2025-03-04_091500", "weekly-sync", "2025-03-04 09:15:00"},
      {"A_b_2025-03-04_0915", "A_b", "2025-03-04 09:15:00"},
      {"Notes_2025-03-04_0915_copy", "Notes", std::nullopt},
      {"Plan_2025-03-04", "Plan_2025-03-04", std::nullopt},
      {"_2025-03-04_091500", "", "2025-03-04 09:15:00"},
      {"x_2025-00-00_000000", "x", "2025-00-00 00:00:00"},
      {"x_2025-13-01_000000", "x", std::nullopt},
      {"x_2025-01-32_000000", "x", std::nullopt},
      {"x_2025-01-01_240000", "x", std::nullopt},
      {"x_2025-01-01_006000", "x", std::nullopt},
      {"x_2025-01-01_000060", "x", std::nullopt},
      {"x_2025-01-01_09150", "x", std::nullopt},
      {"Planning", "Planning", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parts = folder::name_parts(c.name);
    EXPECT_EQ(parts.title, c.title) << c.name;
    EXPECT_EQ(parts.date_text, c.date) << c.name;
  }
}

// A stamp needs a capital T and a zone, either Z or a signed hh:mm. The offset is subtracted:
// 09:15:30+01:00 and 07:45:30-00:30 are both 08:15:30Z. Fractions are cut to milliseconds, so
// .123456 adds 123 and .5 adds 500. Blanks around the stamp are ignored but other trailing bytes
// refuse it, and the day must exist: February 29 passes in 2024 and not in 2025.
TEST(FolderIsoTime, ParsesOnlyZonedStamps) {
  const std::int64_t base = 1741076130000;  // 2025-03-04T08:15:30Z
  struct Case {
    std::string text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2025-03-04T08:15:30Z", base},
      {"  2025-03-04T08:15:30.250Z ", base + 250},
      {"2025-03-04T08:15:30.5Z", base + 500},
      {"2025-03-04T08:15:30.123456Z", base + 123},
      {"2025-03-04T09:15:30+01:00", base},
      {"2025-03-04T07:45:30-00:30", base},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"1969-12-31T23:59:59Z", -1000},
      {"2025-03-04T08:15:30", std::nullopt},
      {"2025-03-04 08:15:30Z", std::nullopt},
      {"2025-03-04t08:15:30Z", std::nullopt},
      {"2025-02-29T08:15:30Z", std::nullopt},
      {"2025-03-04T08:15:30.Z", std::nullopt},
      {"2025-03-04T24:00:00Z", std::nullopt},
      {"2025-03-04T08:15:30+24:00", std::nullopt},
      {"2025-03-04T08:15:30+01:60", std::nullopt},
      {"2025-03-04T08:15:30+0100", std::nullopt},
      {"2025-03-04T08:15:30Zx", std::nullopt},
      {"2025-03-04T08:15:30\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(folder::parse_iso_ms(c.text), c.ms) << c.text;
}

TEST(FolderDays, CivilDayNumbers) {
  EXPECT_EQ(folder::days_from_civil(1970, 1, 1), 0);
  // 30 years of 365 days are 10950, the leap days of 1972 to 1996 add 7, and January and February
  // of the leap year 2000 add 60: 11017.
  EXPECT_EQ(folder::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(folder::days_from_civil(1969, 12, 31), -1);
}

TEST(FolderPlainName, RefusesPathTricks) {
  for (std::string name : {"a", "weekly-sync_2025-03-04_091500", "Møte"}) EXPECT_TRUE(folder::plain_name(name)) << name;
  // The explicit length 3 matters: built from the bare literal the string would end at the NUL and
  // be "a", a name that is accepted.
  for (std::string name : std::vector<std::string>{"", ".hidden", "a..b", "a/b", "a:b", "a\\b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(folder::plain_name(name)) << name;
  }
}

// The key is the trimmed name in lower case, beyond ASCII too, so "åSE" meets the key "åse" of the
// first entry and is dropped together with its organizer role. A blank name adds nobody.
TEST(FolderPeople, TrimsAndKeepsTheFirstOfEachKey) {
  std::vector<Person> list;
  folder::people(list, " Åse ", Role::participant);
  folder::people(list, "åSE", Role::organizer);
  folder::people(list, " ", Role::attendee);
  folder::people(list, "Bob", Role::attendee);
  EXPECT_EQ(list, (std::vector<Person>{{"Åse", "åse", Role::participant}, {"Bob", "bob", Role::attendee}}));
}

class FolderRead : public ::testing::Test {
 protected:
  TempDir events;

  // Calling it again with the same name overwrites the files given and leaves others in place, so
  // a test that reuses a folder must write again every file whose content matters.
  std::filesystem::path make(const std::string& name, std::initializer_list<std::pair<std::string, std::string>> files) {
    std::filesystem::path path = events / name;
    std::filesystem::create_directories(path);
    for (const auto& [file, bytes] : files) write_file(path / file, bytes);
    return path;
  }

  common::Result<folder::ReadOutcome, std::error_code> read(const std::string& name,
                                                            const std::optional<MeetingMeta>& previous = std::nullopt,
                                                            std::uint64_t limit = kLimit) {
    // The folder's name serves twice, as the last part of the path and as the name the reader
    // takes title and date from.
    return folder::read_meeting(events / name, name, previous, limit);
  }

  MeetingRead meeting(const std::string& name, const std::optional<MeetingMeta>& previous = std::nullopt,
                      std::uint64_t limit = kLimit) {
    auto outcome = read(name, previous, limit);
    // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function returning
    // void. Should the outcome hold another alternative, std::get throws and the test ends there.
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(std::holds_alternative<MeetingRead>(*outcome)) << name;
    return std::get<MeetingRead>(*outcome);
  }

  // A failed read answers false just as a real meeting does, so expecting true also proves that
  // the folder could be read.
  bool no_meeting(const std::string& name) {
    auto outcome = read(name);
    return outcome.ok() && std::holds_alternative<folder::NoMeeting>(*outcome);
  }
};

TEST_F(FolderRead, DatesComeFromStartedAtThenTheNameThenTheFolderTime) {
  make("weekly-sync_2025-03-04_091500", {{"meeting.json", "{}"}});
  MeetingMeta plain = meeting("weekly-sync_2025-03-04_091500").meta;
  // Hyphens of the folder name become blanks in the title shown, though folder::name_parts itself
  // keeps them.
  EXPECT_EQ(plain.title, "weekly sync");
  EXPECT_EQ(plain.date, folder::Date(FolderDate{"2025-03-04 09:15:00"}));
  EXPECT_TRUE(plain.meta_ok);
  EXPECT_FALSE(plain.ended);

  // The name carries a valid date as well, so this shows that startedAt wins over it.
  make("started_2025-03-04_091500", {{"meeting.json", R"({"startedAt":"2025-03-04T08:15:30.250Z"})"}});
  EXPECT_EQ(meeting("started_2025-03-04_091500").meta.date, folder::Date(MetaDate{1741076130250}));

  // "soon" does not parse and the name holds no date, which leaves only the folder's modification
  // time.
  auto planning = make("Planning", {{"meeting.json", R"({"startedAt":"soon"})"}});
  struct stat st{};
  ::stat(planning.c_str(), &st);
  // The integer division drops what lies below a millisecond, as the expected date does.
  std::int64_t expected_ms = st.st_mtim.tv_sec * 1000LL + st.st_mtim.tv_nsec / 1'000'000;
  EXPECT_EQ(meeting("Planning").meta.date, folder::Date(ModifiedDate{expected_ms}));
}

TEST_F(FolderRead, LengthKindAndEnd) {
  struct Case {
    std::string json;
    std::vector<std::string> markers;
    std::optional<std::int64_t> length;
    Kind kind;
    bool ended;
  };
  // The span is 90.9 seconds and is cut to 90, not rounded to 91.
  const std::string span = R"("startedAt":"2025-03-04T08:00:00Z","endedAt":"2025-03-04T08:01:30.900Z")";
  // A usable durationSeconds is cut to whole seconds and held at INT64_MAX when too large; a
  // negative one gives way to the span between start and end. An end before the start gives no
  // length, yet the meeting still counts as ended. The trimmed source "file-upload" outranks the
  // import.json marker, which alone makes a link; both count as ended. "Ask" with a capital is an
  // ordinary live meeting, unlike "ask".
  const Case cases[] = {
      {R"({"durationSeconds":59.9})", {}, 59, Kind::live, false},
      {R"({"durationSeconds":1e300})", {}, INT64_MAX, Kind::live, false},
      {R"({"durationSeconds":18446744073709551615})", {}, INT64_MAX, Kind::live, false},
      {"{\"durationSeconds\":-5," + span + "}", {}, 90, Kind::live, true},
      {R"({"startedAt":"2025-03-04T08:00:00Z","endedAt":"2025-03-04T07:00:00Z"})", {}, std::nullopt, Kind::live,
       true},
      {R"({"source":" file-upload "})", {"import.json"}, std::nullopt, Kind::upload, true},
      {R"({})", {"import.json"}, std::nullopt, Kind::link, true},
      {R"({"source":"Ask"})", {}, std::nullopt, Kind::live, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A folder of its own for each case, or an import.json left by one would change the kind of
    // the next.
    std::string name = "case" + std::to_string(n++);
    auto path = make(name, {{"meeting.json", c.json}});
    for (const auto& marker : c.markers) write_file(path / marker, "{}");
    MeetingMeta meta = meeting(name).meta;
    EXPECT_EQ(meta.length_s, c.length) << c.json;
    EXPECT_EQ(meta.kind, c.kind) << c.json;
    EXPECT_EQ(meta.ended, c.ended) << c.json;
  }
}

// The source "ask", blanks trimmed, rules a folder out even with a transcript beside it. Notes
// alone make no meeting, nor does a directory called meeting.json. A transcript alone does, and
// its metadata counts as sound, since an absent meeting.json is not a broken one.
TEST_F(FolderRead, WhatIsNoMeeting) {
  make("ask", {{"meeting.json", R"({"source":"  ask "})"}, {"transcript.txt", "[10:00:00] hi\n"}});
  make("notes-only", {{"notes.txt", "[10:00:00] hi\n"}});
  std::filesystem::create_directories(events / "json-dir" / "meeting.json");
  make("transcript-only", {{"transcript.txt", "[10:00:00] hi\n"}});
  EXPECT_TRUE(no_meeting("ask"));
  EXPECT_TRUE(no_meeting("notes-only"));
  EXPECT_TRUE(no_meeting("json-dir"));
  EXPECT_TRUE(meeting("transcript-only").meta.meta_ok);
}

TEST_F(FolderRead, PeopleFromParticipantsOrganizerAndAttendees) {
  // The participants text is split at commas, semicolons and line feeds (the \n is an escape of
  // the JSON, as this is a raw string). "ann" and the organizer "BOB" repeat keys already present,
  // so both keep the participant role. A blank attendee name falls back to the email, and the
  // number 7 is passed over.
  make("people", {{"meeting.json", R"({"participants":"Ann, Bob;ann\nCarol",
      "calendarEvent":{"organizer":"BOB","attendees":[{"name":" ","email":"dee@example.com"},{"name":"Eve"},7]}})"}});
  EXPECT_EQ(meeting("people").meta.people,
            (std::vector<Person>{{"Ann", "ann", Role::participant},
                                 {"Bob", "bob", Role::participant},
                                 {"Carol", "carol", Role::participant},
                                 {"dee@example.com", "dee@example.com", Role::attendee},
                                 {"Eve", "eve", Role::attendee}}));
}

TEST_F(FolderRead, PicturesFromVisualsOrPhotoFiles) {
  // With a visuals list the picture files are not counted: photo_09.jpg changes nothing. An entry
  // without a kind counts as a photo, which makes two photos and one screenshot.
  auto with_visuals = make("visuals", {{"meeting.json", R"({"visuals":[{"kind":"screenshot","file":"photo_01.png"},
      {"kind":"photo","file":"photo_02.jpg"},{"file":"photo_03.jpg"}]})"},
                                       {"photo_09.jpg", "x"},
                                       {"visual.txt", "[10:00:00] photo_01.png: slide\n[10:00:01] photo_03.jpg: cat\n"}});
  (void)with_visuals;
  MeetingRead read = meeting("visuals");
  EXPECT_EQ(read.meta.screenshots, 1u);
  EXPECT_EQ(read.meta.photos, 2u);
  // The title passage and one for each line of visual.txt; a line gets its kind by looking up the
  // file name it begins with in the visuals list.
  ASSERT_EQ(read.passages.size(), 3u);
  EXPECT_EQ(read.passages[1].visual_kind, "screenshot");
  EXPECT_EQ(read.passages[2].visual_kind, "photo");

  // Without a visuals list the photo files themselves are counted. Only photo_01.jpg and
  // photo_2.png qualify: the others lack the number, have a hyphen in the extension or lack the
  // prefix.
  auto files = make("files", {{"meeting.json", "{}"},
                              {"photo_01.jpg", "x"},
                              {"photo_2.png", "x"},
                              {"photo_.jpg", "x"},
                              {"photo_03.jp-g", "x"},
                              {"target.jpg", "x"}});
  // A link and a directory with fitting names are not counted either, so the expected number stays
  // 2.
  std::filesystem::create_symlink(files / "target.jpg", files / "photo_04.jpg");
  std::filesystem::create_directories(files / "photo_05.jpg");
  MeetingMeta meta = meeting("files").meta;
  EXPECT_EQ(meta.photos, 2u);
  EXPECT_EQ(meta.screenshots, 0u);
}

TEST_F(FolderRead, BrokenMeetingJsonKeepsThePreviousMetadata) {
  // A lone brace is not valid JSON. Without earlier metadata the title and date then come from the
  // folder name; the transcript's "# Meeting: Weekly" does not become the title.
  make("weekly-sync_2025-03-04_091500", {{"meeting.json", "{"}, {"transcript.txt", "# Meeting: Weekly\n[10:00:00] hi\n"}});
  MeetingMeta fresh = meeting("weekly-sync_2025-03-04_091500").meta;
  EXPECT_FALSE(fresh.meta_ok);
  EXPECT_EQ(fresh.title, "weekly sync");
  EXPECT_EQ(fresh.date, folder::Date(FolderDate{"2025-03-04 09:15:00"}));

  MeetingMeta previous;
  previous.id = "weekly-sync_2025-03-04_091500";
  previous.title = "Weekly";
  previous.date = MetaDate{42};
  previous.length_s = 60;
  previous.ended = true;
  previous.topic = "Budget";
  previous.people = {{"Ann", "ann", Role::organizer}};
  MeetingRead kept = meeting("weekly-sync_2025-03-04_091500", previous);
  // The whole structure is compared, so a field that the fallback failed to carry over would show
  // up here.
  MeetingMeta expected = previous;
  expected.meta_ok = false;
  EXPECT_EQ(kept.meta, expected);
  // The title passage is built from the kept title and topic, then the folder's title with its
  // hyphen. The transcript header repeats "Weekly", which appears only once.
  EXPECT_EQ(kept.passages.front().title, "Weekly\nBudget\nweekly-sync");
}

// A meeting.json over the cap is not read whole: it counts as broken.
TEST_F(FolderRead, OversizedMeetingJsonCountsAsBroken) {
  // The JSON around the padding takes 10 bytes, 8 before and 2 after, so the file has exactly the
  // size asked for. A size below 10 would wrap around in the unsigned subtraction.
  auto padded = [](std::uint64_t size) { return R"({"pad":")" + std::string(size - 10, 'a') + R"("})"; };
  struct Case {
    std::uint64_t size;
    bool meta_ok;
  };
  // The cap is inclusive: a file of exactly kMetaLimit bytes is read, one byte more counts as
  // broken.
  for (const Case& c : {Case{folder::kMetaLimit, true}, Case{folder::kMetaLimit + 1, false}, Case{50u << 20, false}}) {
    std::string name = "big_2025-03-04_091500";
    make(name, {{"meeting.json", padded(c.size)}, {"transcript.txt", "[10:00:00] hi\n"}});
    MeetingMeta previous;
    previous.id = name;
    // A title found nowhere in the folder, so seeing it again proves that the earlier metadata was
    // used.
    previous.title = "Kept";
    MeetingRead read = meeting(name, previous);
    EXPECT_EQ(read.meta.meta_ok, c.meta_ok) << c.size;
    if (!c.meta_ok) {
      EXPECT_EQ(read.meta.title, "Kept") << c.size;
    }
  }
}

// A text file swapped for a FIFO after the listing: refused at once, never waited on.
TEST_F(FolderRead, AFifoIsRefusedWithoutWaiting) {
  std::filesystem::path fifo = events / "pipe";
  // Nothing ever opens the pipe for writing, so an ordinary blocking open for reading would wait
  // here for good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto bytes = folder::read_bytes(fifo, std::nullopt);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), std::make_error_code(std::errc::invalid_argument));
}

// Nanoseconds since 1970 in a signed 64-bit integer: before 1970 reads 0, after April 2262 the
// last value that fits.
TEST(FolderFileTimes, AreClampedToWhatFits) {
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
    std::int64_t expected;
  };
  // 9223372036 seconds and 854775807 nanoseconds make exactly the largest signed 64-bit value; one
  // nanosecond more would overflow and is held there instead. Times before 1970 become 0.
  const Case cases[] = {
      {-1, 0, 0},
      {0, 5, 5},
      {1735689600, 7, 1735689600'000'000'007},
      {9223372036, 854775807, kLast},
      {9223372036, 854775808, kLast},
      {10413792000, 0, kLast},  // 2300-01-01
  };
  for (const Case& c : cases) {
    // Filled in by hand rather than from a file, so the range of times that the file system can
    // store plays no part.
    struct stat st{};
    st.st_mtim.tv_sec = c.seconds;
    st.st_mtim.tv_nsec = c.nanoseconds;
    EXPECT_EQ(entries::mtime_ns(st), c.expected) << c.seconds;
  }
}

TEST_F(FolderRead, TitleFromNameThenCalendarThenFolderAndTitleValuesInOrder) {
  make("plan-b_2025-03-04_0915",
       {{"meeting.json",
         R"({"name":" Plan ","topic":"Budget","participants":"Ann","references":"doc","calendarEvent":{"title":"Cal"}})"},
        {"transcript.txt", "# Meeting: Plan\n# Extra: More\n" + std::string(40, '-') + "\n"}});
  MeetingRead read = meeting("plan-b_2025-03-04_0915");
  EXPECT_EQ(read.meta.title, "Plan");
  EXPECT_EQ(read.meta.topic, "Budget");
  EXPECT_EQ(read.meta.refs, "doc");
  // The order is title, topic, participants, references, calendar title, transcript header values,
  // folder title. The header "Meeting: Plan" repeats the title and is not added a second time.
  EXPECT_EQ(read.passages.front().title, "Plan\nBudget\nAnn\ndoc\nCal\nMore\nplan-b");

  // A name of blanks counts as none, so the calendar title is next in line, trimmed as well.
  make("calendar", {{"meeting.json", R"({"name":"  ","calendarEvent":{"title":" Cal "}})"}});
  EXPECT_EQ(meeting("calendar").meta.title, "Cal");
}

TEST_F(FolderRead, DuringAMeetingOnlyCompleteLinesButSummariesWhole) {
  // A summary is saved exactly as received, without a line end; the notes' last line is still
  // being typed.
  make("texts", {{"meeting.json", "{}"},
                 {"notes.txt", "[10:00:00] kept\n[10:00:01] still typing"},
                 {"summary_en.txt", "The plan holds.\nBudget next week."},
                 {"Notes.txt", "[10:00:00] other\n"},
                 {"transcript.txt", "[10:00:00] ok \xFF\n[10:00:01] half"}});
  // "Notes.txt" is not among the three files read: names are matched with their case.
  MeetingRead read = meeting("texts");
  ASSERT_EQ(read.files.size(), 3u);
  EXPECT_EQ(read.files[0].name, "notes.txt");
  EXPECT_EQ(read.files[0].text, "[10:00:00] kept\n");
  // The size is that of the file on disk, 16 + 23 bytes, not of the 16 bytes of text kept.
  EXPECT_EQ(read.files[0].size, 39u);
  EXPECT_GT(read.files[0].mtime_ns, 0);
  EXPECT_EQ(read.files[1].name, "summary_en.txt");
  // The missing line feed is added to the text, while the size stays at the 33 bytes on disk.
  EXPECT_EQ(read.files[1].text, "The plan holds.\nBudget next week.\n");
  EXPECT_EQ(read.files[1].size, 33u);
  // The invalid byte FF is replaced by U+FFFD, three bytes in UTF-8, and the unfinished second
  // line is dropped.
  EXPECT_EQ(read.files[2].text, "[10:00:00] ok \xEF\xBF\xBD\n");
  ASSERT_EQ(read.passages.size(), 4u);  // title, one note, the summary, one transcript line
  EXPECT_EQ(read.passages[1].body, "kept");
  EXPECT_EQ(read.passages[2].body, "The plan holds.\nBudget next week.");
  EXPECT_EQ(read.passages[2].line_end, 2u);
  EXPECT_EQ(read.passages[3].body, "ok \xEF\xBF\xBD");
}

TEST_F(FolderRead, OnceTheMeetingIsOverFilesAreReadToTheirEnd) {
  struct Case {
    std::string name;
    std::string meta;  // meeting.json, or nothing
    std::vector<std::string> markers;
    std::string transcript;
  };
  // Three signs that a meeting is over: an endedAt, the upload source, and import.json without any
  // meeting.json. In each the last line lacks its line feed and must be kept all the same.
  const Case cases[] = {
      {"ended", R"({"endedAt":"2025-03-04T08:01:30Z"})", {}, "# Meeting: Plan\n[10:00:00] one\n[10:00:01] two"},
      {"upload", R"({"source":"file-upload"})", {}, "[00:00:01] one\r\n[00:00:02] two"},
      {"linked-call", "", {"import.json"}, "[00:00:01] one\n[00:00:02] two"},
  };
  for (const Case& c : cases) {
    auto path = make(c.name, {{"transcript.txt", c.transcript}});
    if (!c.meta.empty()) write_file(path / "meeting.json", c.meta);
    for (const std::string& marker : c.markers) write_file(path / marker, "{}");
    MeetingRead read = meeting(c.name);
    ASSERT_EQ(read.files.size(), 1u) << c.name;
    EXPECT_TRUE(read.files[0].text.ends_with("two\n")) << c.name;
    // The title passage and one joined passage: the two lines, a second apart, come together in
    // one body, and the carriage return of the upload case is gone from it.
    ASSERT_EQ(read.passages.size(), 2u) << c.name;
    EXPECT_EQ(read.passages[1].body, "one\ntwo") << c.name;
  }
}

TEST_F(FolderRead, TextFilesAreCutAtTheByteLimitThenAtTheLastLineFeed) {
  make("big", {{"transcript.txt", "[10:00:00] one\n[10:00:01] two\n[10:00:02] three\n"}});
  // The first 20 bytes hold the first line (15 bytes) and 5 bytes of the second, which the cut at
  // the last line feed drops. The size still tells the full 47 bytes.
  MeetingRead read = meeting("big", std::nullopt, 20);
  ASSERT_EQ(read.files.size(), 1u);
  EXPECT_EQ(read.files[0].text, "[10:00:00] one\n");
  EXPECT_EQ(read.files[0].size, 47u);
}

TEST_F(FolderRead, WideTextIsLeftOutAndTooLargeTextIsKeptInPartAndBothAreTold) {
  using namespace std::string_literals;
  struct Case {
    std::string notes;
    std::uint64_t limit;
    std::vector<folder::LeftOut> left_out;
    std::vector<std::string> files;
  };
  // The s suffix keeps the NULs inside the literal; a conversion from a plain character pointer
  // would stop at the first one.
  const std::string utf16_le = "\xFF\xFE" "h\0i\0\n\0"s;
  const std::string utf16_be = "\xFE\xFF" "\0h\0i\0\n"s;
  const std::string utf16_no_mark = "h\0i\0\n\0"s;
  const std::string utf8_with_mark = "\xEF\xBB\xBFhi\n";
  // UTF-16 without a mark whose first letters are Chinese: no NUL among its first two bytes.
  const auto wide = [](std::u16string_view text, bool big_endian) {
    // Each 16-bit unit becomes two bytes, high byte first for big-endian: U+4F1A gives 4F 1A, or
    // 1A 4F in little-endian order.
    std::string bytes;
    for (char16_t unit : text) {
      const char high = static_cast<char>(unit >> 8);
      const char low = static_cast<char>(unit & 0xFF);
      bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
  };
  // The same text in UTF-8, which must be kept: Chinese letters at the start are no sign of UTF-16
  // by themselves.
  const std::string chinese_first = "\u4F1A\u8BAE okapinote\n";
  // A file that is not UTF-8 text in this sense is missing from the files read, whereas one that
  // is too large is both reported and read in part. Trailing NULs, a UTF-8 mark or a stray Latin-1
  // byte do not leave a file out.
  const Case cases[] = {
      {wide(u"\u4F1A\u8BAE okapinote\n", false), kLimit, {{"notes.txt", folder::kNotUtf8}}, {"transcript.txt"}},
      {wide(u"\u4F1A\u8BAE okapinote\n", true), kLimit, {{"notes.txt", folder::kNotUtf8}}, {"transcript.txt"}},
      {chinese_first, kLimit, {}, {"notes.txt", "transcript.txt"}},
      // Cut short by a crash: a run of NULs after its last line.
      {"[10:00:00] hi\n" + std::string(9, '\0'), kLimit, {}, {"notes.txt", "transcript.txt"}},
      {utf16_le, kLimit, {{"notes.txt", folder::kNotUtf8}}, {"transcript.txt"}},
      {utf16_be, kLimit, {{"notes.txt", folder::kNotUtf8}}, {"transcript.txt"}},
      {utf16_no_mark, kLimit, {{"notes.txt", folder::kNotUtf8}}, {"transcript.txt"}},
      {utf8_with_mark, kLimit, {}, {"notes.txt", "transcript.txt"}},
      {"caf\xE9 latin-1\n", kLimit, {}, {"notes.txt", "transcript.txt"}},
      // 23 bytes of transcript over a limit of 20: its first line is kept.
      {"hi\n", 20, {{"transcript.txt", folder::kTooLarge}}, {"notes.txt", "transcript.txt"}},
  };
  for (const Case& c : cases) {
    // Both files are written again in the same folder each time, so nothing of the case before
    // remains. The transcript alone makes it a meeting.
    make("m", {{"transcript.txt", "[10:00:00] one\nand two\n"}, {"notes.txt", c.notes}});
    MeetingRead read = meeting("m", std::nullopt, c.limit);
    EXPECT_EQ(read.left_out, c.left_out) << c.notes;
    std::vector<std::string> files;
    for (const auto& f : read.files) files.push_back(f.name);
    EXPECT_EQ(files, c.files) << c.notes;
    for (const auto& p : read.passages) {
      // A passage may have no body, hence the empty default. NULs must not reach the index, not
      // even from the file that ends in a run of them.
      EXPECT_EQ(p.body.value_or("").find('\0'), std::string::npos) << c.notes;
    }
  }
}

TEST_F(FolderRead, LinkedTextFilesAreNotRead) {
  auto path = make("linked", {{"transcript.txt", "[10:00:00] hi\n"}, {"elsewhere.txt", "[10:00:00] secret\n"}});
  // The target is an ordinary file in the same folder, so it is the link itself that is refused,
  // not where it leads. Its own name, elsewhere.txt, is not one that is read.
  std::filesystem::create_symlink(path / "elsewhere.txt", path / "notes.txt");
  MeetingRead read = meeting("linked");
  ASSERT_EQ(read.files.size(), 1u);
  EXPECT_EQ(read.files[0].name, "transcript.txt");
}

TEST(FolderList, OnlyPlainRealDirectories) {
  TempDir events;
  for (std::string name : {"b-meeting", "a meeting", "a..b", ".hidden", "a:b"}) {
    std::filesystem::create_directories(events / name);
  }
  write_file(events / "file", "x");
  TempDir elsewhere;
  // One link leads out of the events folder and one to a listed meeting; following the second
  // would list the same meeting twice.
  std::filesystem::create_directory_symlink(elsewhere.path(), events / "linked");
  std::filesystem::create_directory_symlink(events / "b-meeting", events / "alias");
  // File names here are plain bytes, so a folder may have a name that is not UTF-8. Such folders
  // are reported apart from the usable names; the ordinary file with such a name is not reported.
  std::filesystem::create_directories(events / "caf\xE9");
  std::filesystem::create_directories(events / "\xFF\xFE");
  write_file(events / "file\xE9", "x");
  auto listed = folder::list_folders(events.path());
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->names, (std::vector<std::string>{"a meeting", "b-meeting"}));
  EXPECT_EQ(listed->not_utf8, (std::vector<std::string>{"caf\xE9", "\xFF\xFE"}));

  // A missing events folder must be an error, since an empty list would look like a folder without
  // meetings.
  auto missing = folder::list_folders(events / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(FolderResolve, StaysInsideTheEventsFolder) {
  TempDir events;
  std::filesystem::create_directories(events / "real");
  std::filesystem::create_directory_symlink(events / "real", events / "alias");
  // Compared in canonical form, because the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(folder::resolve(events.path(), "real"), std::filesystem::canonical(events / "real"));
  // Refused although its target lies inside the events folder: a link is not taken for a meeting's
  // folder, just as folder::list_folders leaves it out.
  EXPECT_FALSE(folder::resolve(events.path(), "alias"));
  EXPECT_FALSE(folder::resolve(events.path(), "missing"));
  EXPECT_FALSE(folder::resolve(events.path(), ".."));
}

}  // namespace
