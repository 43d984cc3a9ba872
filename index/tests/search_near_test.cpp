#include "index/search_near.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/fold_check.h"
#include "index/near_index.h"

namespace {

using search::Candidate;
using search::NearCandidates;
using search::NearWord;

TEST(SearchNear, BestRunCountsSharedPiecesOfEachWord) {
  struct Case {
    const char* word;
    std::string text;
    std::size_t shared;
    std::string best;
  };
  const Case cases[] = {
      // budget: bud udg dge get
      {"budget", "the budgit is due", 2, "budgit"},
      {"budget", "BUDGET", 4, "BUDGET"},
      {"budget", "no match here", 0, "no"},
      {"budget", "", 0, ""},
      // The first run with the most pieces wins; a later equal one does not replace it.
      {"budget", "nudget budgel", 3, "nudget"},
      {"budget", "xx budgel budget", 4, "budget"},
      // Accents fold away on both sides.
      {"cafe", "un caf\xC3\xA9 noir", 2, "caf\xC3\xA9"},
      {"caf\xC3\xA9", "CAFE", 2, "CAFE"},
      {"istanbul", "to \xC4\xB0STANBUL!", 6, "\xC4\xB0STANBUL"},  // İ folds to i (its U+0307 is dropped)
      {"stra\xC3\x9F" "e", "strasse", 2, "strasse"},                 // ß stays ß: only str, tra are shared
      // A piece met twice in a run counts once.
      {"anan", "bananana", 2, "bananana"},
      // Runs end at punctuation and at combining marks (which are not alphanumeric).
      {"budget", "bud-get", 1, "bud"},
  };
  for (const Case& c : cases) {
    NearWord word(c.word);
    const search::RunMatch match = word.best_run(c.text);
    EXPECT_EQ(match.shared, c.shared) << c.word << " in " << c.text;
    EXPECT_EQ(c.text.substr(match.start, match.end - match.start), c.best) << c.word << " in " << c.text;
  }
}

TEST(SearchNear, WordIsReusableAcrossTexts) {
  NearWord word("planning");
  EXPECT_EQ(word.best_run("planning").shared, word.pieces().size());
  EXPECT_EQ(word.best_run("plan").shared, 2u);
  EXPECT_EQ(word.best_run("planning").shared, word.pieces().size());
}

// What the search does with one passage's text: match it, and keep it with its score when it is
// a candidate.
void offer(NearCandidates& candidates, NearWord& word, std::int64_t passage, double score, std::string_view text) {
  auto candidate = candidates.match(word, passage, text);
  if (!candidate) return;
  candidate->score = score;
  candidates.offer(*candidate);
}

TEST(SearchNear, CandidatesNeedTwoPiecesAndTheShare) {
  NearCandidates candidates(0.5);
  NearWord four("abcd");  // pieces abc bcd
  NearWord six("budget");  // 4 pieces
  offer(candidates, four, 1, -1.0, "xabcx");       // 1 of 2 pieces: share 0.5 but below two pieces
  offer(candidates, six, 2, -1.0, "budXXX");      // 1 of 4
  offer(candidates, six, 3, -1.0, "budgie");      // 2 of 4: share 0.5 is enough
  offer(candidates, four, 4, -1.0, "abcd");       // 2 of 2
  const std::vector<Candidate> best = candidates.best(10);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].passage, 4);
  EXPECT_EQ(best[0].share, 1.0);
  EXPECT_EQ(best[1].passage, 3);
  EXPECT_EQ(best[1].share, 0.5);

  NearCandidates strict(0.75);
  offer(strict, six, 3, -1.0, "budgie");
  EXPECT_TRUE(strict.best(10).empty());
}

TEST(SearchNear, OrderAndReplacement) {
  NearCandidates candidates(0.5);
  NearWord word("abcd");
  NearWord longer("abcdef");
  offer(candidates, word, 9, -2.0, "abcd");
  offer(candidates, word, 7, -2.0, "abcd");
  offer(candidates, word, 8, -3.0, "abcd");
  offer(candidates, longer, 5, -9.0, "abcdxx");  // share 2/4
  // A later word replaces a passage's candidate only with a greater share, or an equal share and a
  // smaller score.
  offer(candidates, longer, 9, -9.0, "abcdxx");   // share 0.5 < 1: stays
  offer(candidates, word, 5, -1.0, "abcd");       // share 1 > 0.5: replaces
  offer(candidates, word, 8, -1.0, "abcd");       // equal share, larger score: stays
  offer(candidates, word, 7, -4.0, "abcd");       // equal share, smaller score: replaces
  std::vector<std::int64_t> order;
  for (const Candidate& c : candidates.best(10)) order.push_back(c.passage);
  EXPECT_EQ(order, (std::vector<std::int64_t>{7, 8, 9, 5}));
  EXPECT_EQ(candidates.best(2).size(), 2u);
}

TEST(SearchNear, SnippetMarksTheRun) {
  EXPECT_EQ(search::near_snippet("the budgit is", 4, 10), "the \x02" "budgit\x03 is");
  EXPECT_EQ(search::near_snippet("x", 0, 1), "\x02x\x03");
  EXPECT_EQ(search::near_snippet("short", 3, 99), "sho\x02rt\x03");
}

TEST(SearchNear, PiecesInOneRunAreThoseWithinItsReachInOneColumn) {
  using search::Spot;
  struct Case {
    std::vector<Spot> spots;  // piece, column, offset
    std::size_t longest_run;
    std::size_t most;  // distinct pieces within the reach
  };
  const Case cases[] = {
      {{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}, 5, 3},
      {{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}, 4, 2},      // a run of 4 reaches 1 position on
      {{{0, 0, 0}, {1, 1, 0}}, 40, 1},                // the title and the body are no one run
      {{{0, 0, 0}, {0, 0, 1}, {1, 0, 9}}, 5, 1},      // one piece twice is one piece
      {{{0, 0, 0}, {0, 0, 5}, {1, 0, 6}, {2, 0, 7}}, 5, 3},  // the window moves on
      {{{0, 0, 0}, {1, 0, 0}}, 2, 0},                 // no piece fits in a run of 2
  };
  for (const Case& c : cases) EXPECT_EQ(search::most_in_one_run(c.spots, c.longest_run, 3), c.most) << c.longest_run;
}

TEST(SearchNear, TopCandidatesKeepTheBestInResultOrder) {
  search::TopCandidates top(2);
  const Candidate worse{5, 0.5, -1.0, 0, 0};
  top.add(worse);
  top.add({7, 1.0, -1.0, 0, 0});
  EXPECT_TRUE(top.admits({9, 0.5, -2.0, 0, 0}));  // a smaller score ranks before an equal share
  top.add({3, 0.5, -1.0, 0, 0});                  // equal share and score: the smaller id
  ASSERT_EQ(top.kept().size(), 2u);
  EXPECT_EQ(top.kept()[0].passage, 7);
  EXPECT_EQ(top.kept()[1].passage, 3);
  EXPECT_FALSE(top.admits(worse));
}

TEST(SearchNear, FoldCheckFindsTextTheTrigramIndexFoldsOtherwise) {
  auto db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  auto folds = search::FoldCheck::open(*db);
  ASSERT_TRUE(folds) << folds.error().message;
  struct Case {
    std::string text;
    bool agrees;
  };
  const Case cases[] = {
      {"", true},
      {"Plain ASCII text, 42 of it", true},
      // Accented letters lose their accent on both sides; symbols never start a piece.
      {"caf\xC3\xA9 m\xC3\xB8te na\xC3\xAFve \xC3\x89T\xC3\x89", true},
      {"photo \xC2\xB6 caption \xE2\x80\x94 end", true},
      // U+01E1 is "a" for search and itself in the index; the long s (U+017F) differs too.
      {"m\xC7\xA1rketing", false},
      {"long text before it, cla\xC5\xBF\xC5\xBF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(folds->agrees(c.text), c.agrees) << c.text;
}

}  // namespace
