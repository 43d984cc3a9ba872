#include "index/word_score.h"

#include <gtest/gtest.h>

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
// word hits rests on them; and each row's bound is no worse than its score. Only every other row is kept, as the meeting filters leave rows out,
// and the rows left out must still count.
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
      R"("offsite soon" OR "nowhere")",  // a phrase beside a word no row holds
  };
  sql::Db& db = index.db();
  ASSERT_TRUE(search::register_word_scores(db));
  auto bm25 = db.prepare("SELECT rowid, bm25(passages_word, 10.0, 1.0) FROM passages_word WHERE passages_word MATCH ?1");
  auto ours = db.prepare("SELECT rowid, word_freq(passages_word, ?2) FROM passages_word WHERE passages_word MATCH ?1");
  ASSERT_TRUE(bm25 && ours);
  for (const std::string& expression : expressions) {
    SCOPED_TRACE(expression);
    std::map<std::int64_t, double> expected;
    bm25->bind(1, expression);
    ASSERT_TRUE(bm25->each([&](sql::Stmt& row) { expected[row.int64(0)] = row.real(1); }));

    search::WordScores scores;
    ours->bind(1, expression).bind_pointer(2, &scores, search::kWordScoresPointer);
    std::vector<std::int64_t> kept;
    std::size_t rows = 0;
    ASSERT_TRUE(ours->each([&](sql::Stmt& row) {
      if (rows++ % 2 == 1) return;
      scores.keep();
      kept.push_back(row.int64(0));
    }));
    EXPECT_EQ(rows, expected.size());
    ASSERT_FALSE(kept.empty());
    scores.finish();
    auto sizes = search::RowSizes::open(db, "passages_word");
    ASSERT_TRUE(sizes);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      auto size = sizes->of(kept[i]);
      ASSERT_TRUE(size);
      EXPECT_EQ(scores.score(i, *size), expected.at(kept[i])) << "row " << kept[i];
      EXPECT_LE(scores.bound(i), scores.score(i, *size)) << "row " << kept[i];
    }
  }
}

TEST(WordScores, WordFreqWithoutItsScoresIsAnError) {
  IndexFixture index;
  index.add({.id = "m1", .title = "Budget review"});
  ASSERT_TRUE(search::register_word_scores(index.db()));
  auto stmt = index.db().prepare("SELECT word_freq(passages_word, 1) FROM passages_word WHERE passages_word MATCH 'budget'");
  ASSERT_TRUE(stmt);
  auto row = stmt->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().message, "word_freq needs its scores");
}

}  // namespace
