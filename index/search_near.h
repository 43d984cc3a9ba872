#pragma once

// Near (fuzzy) matching: which word of a passage shares most trigram pieces with a query word,
// and which passages are kept as near hits. Pure logic: the search driver streams the rows of the
// trigram query through it. Scoring one text is linear in its length and allocates nothing once
// the word's buffers have grown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/search_query.h"

namespace search {

// Fixed settings of near matching (the status method reports them).
inline constexpr std::size_t kNearMinPieces = 2;
inline constexpr std::size_t kNearMax = 10;
// The most query words that are matched near: as many as a query has terms.
inline constexpr std::size_t kMaxNearWords = kMaxTerms;

// The best-matching word of a text: how many of the query word's pieces it holds, and its byte range.
struct RunMatch {
  std::size_t shared = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

// One query word and what scoring a text against it needs. A text is read once, character by
// character: each folded character slides a window of three over the run and the piece it forms is
// looked up among the word's pieces. ASCII never reaches the Unicode tables.
class NearWord {
 public:
  explicit NearWord(std::string_view word);

  const std::vector<Piece>& pieces() const { return pieces_; }

  // Splits the text into word runs and answers the first run with the most shared pieces.
  RunMatch best_run(std::string_view text);

 private:
  void start_run();
  // Slides the window by one folded character and counts the piece it forms when it is one of the
  // word's pieces not yet met in this run.
  void add_folded(char32_t code_point);

  std::vector<Piece> pieces_;
  std::uint64_t filter_ = 0;         // one bit per piece, see filter_bit
  std::vector<std::uint32_t> seen_;  // per piece: the run that last counted it
  std::uint32_t run_ = 0;
  char32_t window_[2] = {};          // the last two folded characters of the run
  std::size_t window_size_ = 0;
  std::size_t shared_ = 0;           // distinct pieces of the word met in the run
  std::u32string folded_;            // the fold of one non-ASCII character
};

// The most characters of one word run of the text: no run can share more of a word's pieces than
// fit in it.
std::size_t longest_run(std::string_view text);

// A near match for one passage; the text is read again only for the candidates that are kept.
struct Candidate {
  std::int64_t passage = 0;
  double share = 0;
  double score = 0;  // bm25 of the trigram match: smaller is better
  std::size_t start = 0;
  std::size_t end = 0;
};

// Whether a run holding `shared` distinct pieces of a word with `pieces` pieces is a near
// candidate (the near filter asks the same of a whole passage).
bool is_candidate(std::size_t shared, std::size_t pieces, double near_share);

// Result order: share descending, then score ascending, then passage id ascending.
bool ranks_before(const Candidate& a, const Candidate& b);

// Whether a later query word's candidate takes the place of the passage's earlier one.
bool replaces(const Candidate& later, const Candidate& earlier);

// The best candidates of one query word, in result order. Only these can be among a search's
// best: every other candidate of the word has as many passages of the same word before it.
class TopCandidates {
 public:
  explicit TopCandidates(std::size_t count) : count_(count) {}

  // Whether a candidate that ranks so would be kept.
  bool admits(const Candidate& candidate) const;
  void add(const Candidate& candidate);
  const std::vector<Candidate>& kept() const { return kept_; }

 private:
  std::size_t count_;
  std::vector<Candidate> kept_;
};

// The candidates of one search, at most one per passage.
class NearCandidates {
 public:
  explicit NearCandidates(double near_share) : near_share_(near_share) {}

  // The passage's match for `word` when it is a candidate, its score not yet set.
  std::optional<Candidate> match(NearWord& word, std::int64_t passage, std::string_view text) const;

  // Keeps the candidate unless the passage has a better one already.
  void offer(const Candidate& candidate);

  // The best `count` candidates in result order.
  std::vector<Candidate> best(std::size_t count) const;

 private:
  double near_share_;
  std::unordered_map<std::int64_t, Candidate> candidates_;
};

// The whole text with the byte range [start, end) between the highlight marks U+0002 and U+0003.
std::string near_snippet(std::string_view text, std::size_t start, std::size_t end);

}  // namespace search
