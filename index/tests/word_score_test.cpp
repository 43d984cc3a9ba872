#include "index/word_score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "index/tests/list_fixture.h"

namespace {

using testing_support::IndexFixture;

std::string transcript(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += "[00:00:0" + std::to_string(i % 10) + "] " + (i % 2 ? "THEM: " : "YOU: ") + lines[i] + "\n";
  }
  return text;
}

// Our scores against SQLite's own bm25() on the same rows, double for double: the order of the
// word hits rests on them; and each row's bound is no worse than its score. The rows held are
// those of one range of ids or of two with a gap between them, and only every other held row is
// kept, as the meeting filters leave rows out: the rows not held or not kept must still count.
TEST(WordScores, EqualSqliteBm25) {
  IndexFixture index;
  index.add({.id = "m1",
             .title = "Budget review",
             .files = {{"transcript.txt", transcript({"The budget for the the next year is tight.",
                                                      "Travel must go down, the budget says so.",
                                                      "the the the the", "Budgets and buddies and the travel plan"})}}});
  index.add({.id = "m2",
             .title = "Team offsite",
             .files = {{"transcript.txt", transcript({"We plan the offsite soon.", "The review of the review.",
                                                      "A tight budget, a tight plan and a long talk about the weather",
                                                      "the", "nothing here"})}}});
  index.add({.id = "m3", .title = "Travel budget travel", .files = {{"transcript.txt", transcript({"the end"})}}});

  const std::vector<std::string> expressions = {
      R"("budget")",                     // one word, in titles and bodies
      R"("budget" OR "travel")",         // two words
      R"("the the")",                    // a phrase of a repeated word
      R"("the")",                        // in more than half of the rows: its weight is the floor
      R"("plan" OR "bud" *)",            // a prefix term
      R"("review" OR "tight")",          // a word in a title against one in a body
      R"("budget" OR "budget" *)",       // the same word twice
      R"("the" OR "budget" OR "the" OR "travel" OR "the")",  // a word repeated: its list is walked once
      R"("plan" OR "the the" OR "plan" OR "the the")",         // a phrase and a word repeated
      R"("offsite soon" OR "nowhere")",  // a phrase beside a word no row holds
  };
  sql::Db& db = index.db();
  auto count = db.prepare("SELECT min(rowid), max(rowid) FROM passages_word");
  ASSERT_TRUE(count && count->step());
  const std::int64_t first = count->int64(0);
  const std::int64_t last = count->int64(1);
  count->reset();  // a statement left stepped keeps its connection reading the state before the merge below
  ASSERT_LT(first + 2, last);
  // The second ranges leave out the second row (the first of m1's transcript), which holds several
  // of the words below.
  const std::vector<search::IdRanges> held = {{{first, last}}, {{first, first}, {first + 2, last}}};

  auto bm25 = db.prepare("SELECT rowid, bm25(passages_word, 10.0, 1.0) FROM passages_word WHERE passages_word MATCH ?1");
  ASSERT_TRUE(bm25);
  // Over a segment per meeting, then over the one they are merged into.
  for (const bool merged : {false, true}) {
    if (merged) index.exec("INSERT INTO passages_word(passages_word) VALUES ('optimize')");
    // Made anew for the same reason.
    auto sizes = search::RowSizes::open(db, "passages_word");
    ASSERT_TRUE(sizes);
    for (const std::string& expression : expressions) {
      std::map<std::int64_t, double> expected;
      bm25->bind(1, expression);
      ASSERT_TRUE(bm25->each([&](sql::Stmt& row) { expected[row.int64(0)] = row.real(1); }));
      for (const search::IdRanges& ranges : held) {
        SCOPED_TRACE(expression + " in " + std::to_string(ranges.size()) + " range(s)" + (merged ? ", merged" : ""));
        auto scores = search::WordScores::walk(db, expression, ranges);
        ASSERT_TRUE(scores);
        std::vector<std::int64_t> offered;
        std::vector<std::int64_t> kept;
        scores->keep_if([&](std::int64_t id) {
          offered.push_back(id);
          if (offered.size() % 2 == 0) return false;
          kept.push_back(id);
          return true;
        });
        std::vector<std::int64_t> matching;
        for (const auto& [id, score] : expected) {
          if (std::any_of(ranges.begin(), ranges.end(), [id = id](const auto& r) { return r.first <= id && id <= r.second; })) {
            matching.push_back(id);
          }
        }
        EXPECT_EQ(offered, matching);
        ASSERT_FALSE(kept.empty());
        const std::vector<double> bounds = scores->bounds();
        ASSERT_EQ(bounds.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
          auto size = sizes->of(kept[i]);
          ASSERT_TRUE(size);
          EXPECT_EQ(scores->score(i, *size), expected.at(kept[i])) << "row " << kept[i];
          EXPECT_LE(bounds[i], scores->score(i, *size)) << "row " << kept[i];
        }
      }
    }
  }
}

// A repeat reuses its first's walk only when it is written the very same way: a prefix or a
// quote inside makes another phrase, and an expression of another shape reuses nothing.
TEST(WordScores, FirstOfSamePhrase) {
  struct Case {
    std::string expression;
    std::size_t phrases;
    std::vector<std::size_t> first;
  };
  const std::vector<Case> cases = {
      {R"("the")", 1, {0}},
      {R"("the" OR "to" OR "the" OR "the" OR "to")", 5, {0, 1, 0, 0, 1}},
      {R"("so" OR "so" *)", 2, {0, 1}},  // a prefix is another phrase
      {R"("so" * OR "so" *)", 2, {0, 0}},
      {R"("say ""x""" OR "say" OR "say ""x""")", 3, {0, 1, 0}},  // quotes inside a phrase
      {R"("a OR b" OR "a" OR "a OR b")", 3, {0, 1, 0}},          // " OR " inside a phrase
      {R"("the the" OR "the")", 2, {0, 1}},
      {R"("the" OR "the")", 1, {0}},      // FTS5 counts otherwise: nothing reused
      {R"("the" AND "the")", 2, {0, 1}},  // another shape
      {R"("the" OR "the)", 2, {0, 1}},    // no closing quote
      {"", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(search::first_of_same(c.expression, c.phrases), c.first) << c.expression;
}

TEST(WordScores, WordWalkWithoutItsWalkIsAnError) {
  IndexFixture index;
  index.add({.id = "m1", .title = "Budget review"});
  ASSERT_TRUE(search::WordScores::walk(index.db(), R"("budget")", {}));
  auto stmt = index.db().prepare("SELECT word_walk(passages_word, 1) FROM passages_word WHERE passages_word MATCH 'budget'");
  ASSERT_TRUE(stmt);
  auto row = stmt->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().message, "word_walk needs its walk");
}

}  // namespace
