/*
 * Scans a text for the run of alphanumeric characters that shares the most trigram pieces with a
 * query word, and ranks the passages found that way. NearCandidates::match has NearWord::best_run
 * do the scan and turns its count into a share of the word's pieces, leaving the score at 0.0.
 * Matches given to offer are held one per passage until best sorts them by ranks_before, the order
 * TopCandidates also uses for its bounded list. A NearWord keeps its window, marks and counts in
 * members during a scan, so one object can serve one scan at a time.
 */
#include "index/search_near.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace search {

namespace {

// Most pieces of a text are no piece of the query word; one bit per query piece rejects them
// without a search.
int filter_bit(Piece piece) { return static_cast<int>((piece * 0x9E3779B97F4A7C15ULL) >> 58); }

constexpr std::array<bool, 128> kAsciiAlphanumeric = [] {
  std::array<bool, 128> table{};
  for (unsigned c = 0; c < 128; ++c) table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return table;
}();

struct Character {
  char32_t code_point;
  std::size_t length;
  bool alphanumeric;
};

// The character at `at`; ASCII never reaches the Unicode tables.
Character read_character(std::string_view text, std::size_t at) {
  // Where char is signed, bytes from 0x80 up would be negative, pass the ASCII test and index
  // outside the table; the cast prevents that. The caller keeps `at` below text.size().
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1, kAsciiAlphanumeric[byte]};
  const common::text::Decoded d = common::text::decode(text.substr(at));
  return {d.code_point, d.length, common::text::is_alphanumeric(d.code_point)};
}

}  // namespace

// seen_ takes its size from pieces_, so pieces_ must stay declared before it. A word that folds to
// fewer than three characters has no pieces and an empty filter, and no run can share anything
// with it.
NearWord::NearWord(std::string_view word) : pieces_(search::pieces(word)), seen_(pieces_.size(), 0) {
  for (Piece piece : pieces_) filter_ |= std::uint64_t{1} << filter_bit(piece);
}

inline void NearWord::start_run() {
  window_size_ = 0;
  shared_ = 0;
  // A new run number makes every mark in seen_ stale at once, so starting a run costs no clearing.
  // The number 0 is kept for pieces not yet marked.
  if (++run_ == 0) {  // the counter wrapped: forget every old mark
    std::fill(seen_.begin(), seen_.end(), 0);
    run_ = 1;
  }
}

inline void NearWord::add_folded(char32_t code_point) {
  if (window_size_ < 2) {
    window_[window_size_++] = code_point;
    return;
  }
  const Piece piece = pack(window_[0], window_[1], code_point);
  window_[0] = window_[1];
  window_[1] = code_point;
  // A clear bit proves that the piece is not in the word. A set bit may come from another piece
  // with the same hash bits, so the search below still decides.
  if (((filter_ >> filter_bit(piece)) & 1) == 0) return;
  const auto found = std::find(pieces_.begin(), pieces_.end(), piece);
  if (found == pieces_.end()) return;
  std::uint32_t& mark = seen_[static_cast<std::size_t>(found - pieces_.begin())];
  // A piece that repeats within a run counts once. For the word banana, with the pieces ban, ana
  // and nan, the text banana meets ana twice, but the second finds its mark equal to run_ and
  // shared_ ends at 3.
  if (mark != run_) {
    mark = run_;
    ++shared_;
  }
}

RunMatch NearWord::best_run(std::string_view text) {
  RunMatch best;
  bool have_run = false;
  bool in_run = false;
  std::size_t start = 0;
  const auto close_run = [&](std::size_t end) {
    // The strict comparison keeps the earlier of two tied runs. The first run is taken even when
    // it shares nothing, so the range is then that of a real run.
    if (!have_run || shared_ > best.shared) best = {shared_, start, end};
    have_run = true;
  };
  for (std::size_t at = 0; at < text.size();) {
    const Character c = read_character(text, at);
    if (c.alphanumeric) {
      if (!in_run) {
        start = at;
        start_run();
      }
      if (c.code_point < 0x80) {
        add_folded(c.code_point >= 'A' && c.code_point <= 'Z' ? c.code_point - 'A' + 'a' : c.code_point);
      } else {
        folded_.clear();
        common::text::fold_into(c.code_point, folded_);
        // One character may fold to several code points, and each slides the window by itself.
        for (char32_t folded : folded_) add_folded(folded);
      }
    } else if (in_run) {
      close_run(at);
    }
    in_run = c.alphanumeric;
    at += c.length;
  }
  // A run that reaches the end of the text has no following character to close it.
  if (in_run) close_run(text.size());
  return best;
}

std::size_t longest_run(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Character c = read_character(text, at);
    run = c.alphanumeric ? run + 1 : 0;
    longest = std::max(longest, run);
    at += c.length;
  }
  return longest;
}

bool is_candidate(std::size_t shared, std::size_t pieces, double near_share) {
  // The minimum is tested first, which also rules out a division by zero, as shared cannot exceed
  // pieces. With a near_share of 0.5, 2 of 4 pieces pass, 2 of 5 give 0.4 and fail, and 1 of 1
  // fails the minimum.
  return shared >= kNearMinPieces && static_cast<double>(shared) / static_cast<double>(pieces) >= near_share;
}

bool ranks_before(const Candidate& a, const Candidate& b) {
  if (a.share != b.share) return a.share > b.share;
  if (a.score != b.score) return a.score < b.score;
  return a.passage < b.passage;
}

bool replaces(const Candidate& later, const Candidate& earlier) {
  return later.share > earlier.share || (later.share == earlier.share && later.score < earlier.score);
}

bool TopCandidates::admits(const Candidate& candidate) const {
  return kept_.size() < count_ || ranks_before(candidate, kept_.back());
}

void TopCandidates::add(const Candidate& candidate) {
  if (!admits(candidate)) return;
  // With a count of 2 and the shares 0.9 and 0.6 kept, adding 0.8 gives 0.9, 0.8, 0.6, and the
  // last is then dropped.
  kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), candidate, ranks_before), candidate);
  if (kept_.size() > count_) kept_.pop_back();
}

std::optional<Candidate> NearCandidates::match(NearWord& word, std::int64_t passage, std::string_view text) const {
  const RunMatch match = word.best_run(text);
  if (!is_candidate(match.shared, word.pieces().size(), near_share_)) return std::nullopt;
  const double share = static_cast<double>(match.shared) / static_cast<double>(word.pieces().size());
  return Candidate{passage, share, 0.0, match.start, match.end};
}

void NearCandidates::offer(const Candidate& candidate) {
  // An existing entry is left as it is and its slot returned, so one lookup serves both the
  // insertion and the comparison.
  const auto [slot, added] = candidates_.try_emplace(candidate.passage, candidate);
  if (!added && replaces(candidate, slot->second)) slot->second = candidate;
}

std::vector<Candidate> NearCandidates::best(std::size_t count) const {
  std::vector<Candidate> all;
  all.reserve(candidates_.size());
  for (const auto& [passage, candidate] : candidates_) all.push_back(candidate);
  const std::size_t kept = std::min(count, all.size());
  // Only the first `kept` places get sorted. The map's order does not show in the result, because
  // ranks_before falls back on the passage id, which is unique here.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), ranks_before);
  all.resize(kept);
  return all;
}

std::string near_snippet(std::string_view text, std::size_t start, std::size_t end) {
  // The end is clamped first and the start then to the end, so substr cannot throw and the length
  // cannot wrap. In a text of 5 bytes, the range 3 to 9 becomes 3 to 5.
  end = std::min(end, text.size());
  start = std::min(start, end);
  std::string out;
  out.reserve(text.size() + 2);
  out.append(text.substr(0, start));
  out += '\x02';
  out.append(text.substr(start, end - start));
  out += '\x03';
  out.append(text.substr(end));
  return out;
}

}  // namespace search
