/*
 * Checks the path of a list request: JSON parameters are parsed into a query, its filters become
 * an SQL condition with bound values, and the query runs on an index filled by the fixture. The
 * parameter tests need no database. The others add meetings first, then compare the ids, totals or
 * JSON that come back. Where a result depends on sorting, the meetings' dates, lengths and image
 * counts are picked so that ties occur and their order can be seen.
 */
#include "index/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/tests/list_fixture.h"

namespace {

using nlohmann::json;
using testing_support::IndexFixture;
using testing_support::MeetingSpec;

// Each text is valid JSON, so a failure comes from from_params and not from the parser. Numbers
// must be JSON integers: 1.0 is refused although it is whole. Words are matched with their case
// ("Date", "Live"), and unknown keys are faults too. 9223372036854775808 is one more than a signed
// 64-bit integer holds.
TEST(ListParams, FaultsAreParameterErrors) {
  const char* faulty[] = {
      R"([])",
      R"({"limit": 0})",
      R"({"limit": -1})",
      R"({"limit": 2.5})",
      R"({"limit": "5"})",
      R"({"offset": -1})",
      R"({"offset": 1.0})",
      R"({"sort": "title"})",
      R"({"sort": "Date"})",
      R"({"order": "up"})",
      R"({"page": 1})",
      R"({"filters": []})",
      R"({"filters": {"kind": "Live"}})",
      R"({"filters": {"has_photos": "yes"}})",
      R"({"filters": {"title": "x"}})",
      R"({"filters": {"from": 1.5}})",
      R"({"filters": {"to": 9223372036854775808}})",
      R"({"filters": {"person": 3}})",
  };
  for (const char* params : faulty) EXPECT_FALSE(list::ListQuery::from_params(json::parse(params))) << params;
}

TEST(ListParams, ValuesAndClamps) {
  auto query = list::ListQuery::from_params(json::parse(
      R"({"limit": 1000, "offset": 18446744073709551615, "sort": "images", "order": "asc",
          "filters": {"from": -5, "person": "\u00c9MILE", "has_screenshots": false}})"));
  ASSERT_TRUE(query) << query.error().message;
  // Too large is not a fault for these two: limit 1000 comes down to 500, and offset 2^64 - 1 to
  // the largest signed 64-bit value. A limit below 1 is refused instead.
  EXPECT_EQ(query->limit, 500u);
  EXPECT_EQ(query->offset, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(query->sort, list::Sort::images);
  EXPECT_EQ(query->order, list::Order::asc);
  EXPECT_EQ(query->filters.from, -5);
  // Lowercased beyond ASCII as well, since it is compared with people.key, which the fixture
  // stores in lower case.
  EXPECT_EQ(query->filters.person, "\xC3\xA9mile");
  EXPECT_EQ(query->filters.has_screenshots, false);

  auto defaults = list::ListQuery::from_params(nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->limit, 100u);
  EXPECT_EQ(defaults->offset, 0);
  EXPECT_EQ(defaults->sort, list::Sort::date);
  EXPECT_EQ(defaults->order, list::Order::desc);
}

// With no filter set the clause is still a condition, so it can follow WHERE as it is. The
// conditions come in the clause's own order, not in that of the assignments, and the values must
// follow the placeholders one by one. A person takes two of them: the prefix length, 2 for "an",
// then the prefix. The quote in kind stays in a value and never reaches the SQL text.
TEST(ListParams, ClauseIsFixedTextWithBoundValues) {
  list::Filters filters;
  EXPECT_EQ(filters.clause().sql, "1 = 1");
  filters.kind = "upload' OR 1=1 --";
  filters.person = "an";
  filters.has_photos = true;
  filters.to = 7;
  const list::Clause clause = filters.clause();
  EXPECT_EQ(clause.sql,
            "m.date_ms < ? AND m.photos > 0 AND EXISTS (SELECT 1 FROM people pe WHERE pe.meeting_id = m.id AND "
            "substr(pe.key, 1, ?) = ?) AND m.kind = ?");
  using Value = std::variant<std::int64_t, std::string>;
  EXPECT_EQ(clause.values,
            (std::vector<Value>{std::int64_t{7}, std::int64_t{2}, std::string("an"), std::string("upload' OR 1=1 --")}));
}

class ListMeetings : public ::testing::Test {
 protected:
  // Gives the ids in the order of the answer. A failed parse or query is recorded as a test
  // failure and gives an empty list, and `total` is then left as it was.
  std::vector<std::string> ids(const std::string& params, std::int64_t* total = nullptr) {
    auto query = list::ListQuery::from_params(json::parse(params));
    EXPECT_TRUE(query) << params;
    if (!query) return {};
    auto answer = list::list_meetings(index_.db(), *query);
    EXPECT_TRUE(answer) << answer.error().message;
    if (!answer) return {};
    if (total) *total = (*answer)["total"].get<std::int64_t>();
    std::vector<std::string> out;
    for (const json& row : (*answer)["meetings"]) out.push_back(row["id"].get<std::string>());
    return out;
  }

  // GoogleTest builds the fixture anew for each test, so no meeting is carried over from one to
  // the next.
  IndexFixture index_;
};

// "b" is added before "a" with the same date, so insertion order cannot pass for id order. The tie
// stays ascending by id in both directions; only the dates turn round.
TEST_F(ListMeetings, DefaultsGiveNewestFirstThenIdAscending) {
  index_.add({.id = "b", .date_ms = 100});
  index_.add({.id = "a", .date_ms = 100});
  index_.add({.id = "c", .date_ms = 300});
  index_.add({.id = "d", .date_ms = -5});
  std::int64_t total = 0;
  EXPECT_EQ(ids("{}", &total), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(total, 4);
  EXPECT_EQ(ids(R"({"order": "asc"})"), (std::vector<std::string>{"d", "a", "b", "c"}));
}

// 502 meetings are two more than the largest page. The newest is m1501, so skipping one gives
// m1500 and m1499. The total counts all matches whatever the page, even one past the end.
TEST_F(ListMeetings, LimitsAndOffsets) {
  for (int i = 0; i < 502; ++i) index_.add({.id = "m" + std::to_string(1000 + i), .date_ms = i});
  std::int64_t total = 0;
  EXPECT_EQ(ids("{}", &total).size(), 100u);
  EXPECT_EQ(ids(R"({"limit": 1000})", &total).size(), 500u);
  EXPECT_EQ(total, 502);
  EXPECT_EQ(ids(R"({"limit": 2, "offset": 1})"), (std::vector<std::string>{"m1500", "m1499"}));
  EXPECT_TRUE(ids(R"({"offset": 502})", &total).empty());
  EXPECT_EQ(total, 502);
  EXPECT_TRUE(ids(R"({"offset": 9223372036854775807})").empty());
}

// Ties go newest first in both directions. A meeting with no length comes last either way, while
// one with no images counts as 0 and so leads the ascending order. Images are photos and
// screenshots together: short-old has 2 photos, short-new 2 screenshots, and they tie.
TEST_F(ListMeetings, SortsKeepTheirTieBreaksInBothDirections) {
  index_.add({.id = "none-old", .date_ms = 1});
  index_.add({.id = "none-new", .date_ms = 9});
  index_.add({.id = "long", .date_ms = 5, .length_s = 3600, .photos = 1});
  index_.add({.id = "short-old", .date_ms = 2, .length_s = 60, .photos = 2});
  index_.add({.id = "short-new", .date_ms = 8, .length_s = 60, .screenshots = 2});
  struct Case {
    const char* params;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"sort": "length", "order": "asc"})", {"short-new", "short-old", "long", "none-new", "none-old"}},
      {R"({"sort": "length", "order": "desc"})", {"long", "short-new", "short-old", "none-new", "none-old"}},
      {R"({"sort": "images", "order": "desc"})", {"short-new", "short-old", "long", "none-new", "none-old"}},
      {R"({"sort": "images", "order": "asc"})", {"none-new", "none-old", "long", "short-new", "short-old"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.params), c.ids) << c.params;
}

TEST_F(ListMeetings, Filters) {
  index_.add({.id = "a", .date_ms = 1000, .length_s = 60, .kind = "upload", .photos = 1, .people = {"Anna Berg", "Otto"}});
  index_.add({.id = "b", .date_ms = 2000, .length_s = 600, .screenshots = 1, .people = {"Hanna"}});
  index_.add({.id = "c", .date_ms = 3000, .kind = "link", .people = {"\xC3\x89mile"}});
  index_.add({.id = "d", .date_ms = 4000});
  struct Case {
    const char* filters;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {R"({"from": 2000})", {"d", "c", "b"}},                 // inclusive
      {R"({"to": 2000})", {"a"}},                             // exclusive
      {R"({"from": 1000, "to": 3000})", {"b", "a"}},
      {R"({"min_length": 60})", {"b", "a"}},                  // no length: dropped
      {R"({"max_length": 60})", {"a"}},
      {R"({"person": "an"})", {"a"}},                         // "hanna" holds "an" only further in
      {R"({"person": "AN"})", {"a"}},
      {R"({"person": "ot"})", {"a"}},
      {R"({"person": "\u00e9m"})", {"c"}},
      {R"({"person": "\u00c9"})", {"c"}},
      {R"({"person": ""})", {"c", "b", "a"}},                  // any meeting with a person
      {R"({"person": "x' OR '1'='1"})", {}},
      {R"({"kind": "live"})", {"d", "b"}},
      {R"({"has_photos": true})", {"a"}},
      {R"({"has_photos": false})", {"d", "c", "b"}},
      {R"({"has_screenshots": true, "kind": "live"})", {"b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(std::string(R"({"filters": )") + c.filters + "}"), c.ids) << c.filters;
  }
}

TEST_F(ListMeetings, RowHoldsTheListColumns) {
  index_.add({.id = "2025-03-01-x", .title = "Plan", .date_ms = 42, .length_s = 7, .kind = "upload", .photos = 2,
              .people = {"Zoe", "Adam"}});
  auto row = list::meeting_row(index_.db(), "2025-03-01-x");
  ASSERT_TRUE(row);
  // The whole object is compared, so a column added to the row fails here as well. People keep the
  // order they were given in and are not sorted by name.
  EXPECT_EQ(*row, json::parse(R"({"account": false, "date": 42, "date_source": "meta", "ended": true,
      "id": "2025-03-01-x", "kind": "upload", "length_s": 7, "meta_ok": true, "people": ["Zoe", "Adam"],
      "photos": 2, "screenshots": 0, "title": "Plan"})"));
  EXPECT_FALSE(list::meeting_row(index_.db(), "missing"));
}

// An fp is the file's size and mtime. The fixture writes files in byte order of their names,
// counting up from 1001: Notes.txt, photo_1.jpg, summary_en.txt (1003), transcript.txt (1004). So
// "s\n" gives 2-1003.
TEST_F(ListMeetings, GetMeetingListsOnlyTextFiles) {
  index_.add({.id = "m", .people = {"Anna"},
              .files = {{"transcript.txt", "line\n"}, {"photo_1.jpg", "x"}, {"summary_en.txt", "s\n"}, {"Notes.txt", "n\n"}}});
  auto meeting = list::get_meeting(index_.db(), "m");
  ASSERT_TRUE(meeting);
  ASSERT_TRUE(*meeting);
  const json& m = **meeting;
  EXPECT_EQ(m["files"], json::parse(R"([
      {"fp": "2-1003", "lang": "en", "name": "summary_en.txt", "source": "summary"},
      {"fp": "5-1004", "lang": null, "name": "transcript.txt", "source": "transcript"}])"));
  EXPECT_EQ(m["people"], json::parse(R"([{"name": "Anna", "role": "participant"}])"));
  EXPECT_EQ(m["dual"], false);
  // Stored as NULL, yet the keys must be in the answer: operator[] on a const json does not add a
  // missing one.
  EXPECT_EQ(m["topic"], nullptr);
  EXPECT_EQ(m["references"], nullptr);
  EXPECT_EQ(m["meeting"]["id"], "m");

  // An unknown id is a successful read with an empty result, not an error.
  auto missing = list::get_meeting(index_.db(), "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

}  // namespace
