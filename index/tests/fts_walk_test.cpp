#include "index/fts_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/support/temp_dir.h"

namespace {

using Instances = std::vector<std::pair<int, int>>;  // column, offset

constexpr char kFunction[] = "instances_both_ways";
constexpr char kPointer[] = "zemly_instances_both_ways";

// Every row of the first phrase's list, its instances read through xPhraseFirst and xPhraseNext
// and from its position list (positions_of, each_position).
struct BothWays {
  bool done = false;
  std::vector<Instances> api;
  std::vector<Instances> read;

  static int row(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
    auto* walk = static_cast<BothWays*>(data);
    Instances& by_api = walk->api.emplace_back();
    Fts5PhraseIter iter;
    int column = -1;
    int offset = -1;
    if (int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset); rc != SQLITE_OK) return rc;
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) by_api.emplace_back(column, offset);
    Instances& read = walk->read.emplace_back();
    search::Positions positions;
    if (int rc = search::positions_of(api, fts, 0, positions); rc != SQLITE_OK) return rc;
    search::each_position(positions, api->xColumnCount(fts),
                          [&](int column, int offset) { read.emplace_back(column, offset); });
    return SQLITE_OK;
  }
  int all(const Fts5ExtensionApi* api, Fts5Context* fts) { return api->xQueryPhrase(fts, 0, this, row); }
};

// `words` after `count` others: a position list holds each instance as its distance from the one
// before, so the first of them is as far as `count`.
std::string after(int count, const std::string& words) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "filler ";
  return text + words;
}

// The position list read straight gives every instance xPhraseNext gives, in its order: in every
// column, after a column with none, at offsets of one, two and three bytes, for a word and a phrase.
TEST(EachPosition, GivesWhatPhraseNextGives) {
  zemly::testing::TempDir dir;
  auto db = sql::Db::open(dir / "instances.sqlite", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE VIRTUAL TABLE instances USING fts5(title, body, notes)"));
  const std::vector<std::vector<std::string>> rows = {
      {"budget", "the budget and the budget", "budget"},
      {"", "no such word", "the budget"},
      {"budget budget", "", ""},
      {"none", after(20'000, "the budget"), after(300, "budget budget")},
      {"nothing", "here", "at all"},
  };
  auto insert = db->prepare("INSERT INTO instances(title, body, notes) VALUES (?1, ?2, ?3)");
  ASSERT_TRUE(insert);
  for (const auto& row : rows) {
    insert->bind(1, row[0]).bind(2, row[1]).bind(3, row[2]);
    ASSERT_TRUE(insert->run());
  }
  auto walk = search::prepare_walk<BothWays, kFunction, kPointer>(*db, "instances");
  ASSERT_TRUE(walk);
  const std::vector<std::pair<std::string, std::size_t>> phrases = {{R"("budget")", 4}, {R"("the budget")", 3}};
  for (const auto& [phrase, holding] : phrases) {
    BothWays both;
    walk->bind(1, phrase).bind_pointer(2, &both, kPointer);
    ASSERT_TRUE(walk->each([](sql::Stmt&) {}));
    ASSERT_EQ(both.api.size(), holding) << phrase;
    EXPECT_EQ(both.read, both.api) << phrase;
    int farthest = 0;
    for (const auto& [column, offset] : both.api.back()) farthest = std::max(farthest, offset);
    EXPECT_GT(farthest, 1 << 14) << phrase;  // written in three bytes
  }
}

}  // namespace
