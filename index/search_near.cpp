#include "index/search_near.h"

#include <algorithm>

#include "common/text.h"

namespace search {

NearWord::NearWord(std::string_view word) : pieces_(search::pieces(word)), seen_(pieces_.size(), 0) {}

RunMatch NearWord::best_run(std::string_view text) {
  RunMatch best;
  bool have_run = false;
  bool in_run = false;
  std::size_t start = 0;
  folded_.clear();
  const auto close_run = [&](std::size_t end) {
    const std::size_t shared = shared_pieces();
    if (!have_run || shared > best.shared) best = {shared, start, end};
    have_run = true;
    folded_.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const common::text::Decoded d = common::text::decode(text.substr(at));
    const bool alphanumeric = common::text::is_alphanumeric(d.code_point);
    if (alphanumeric) {
      if (!in_run) start = at;
      common::text::fold_into(d.code_point, folded_);
    } else if (in_run) {
      close_run(at);
    }
    in_run = alphanumeric;
    at += d.length;
  }
  if (in_run) close_run(text.size());
  return best;
}

std::size_t NearWord::shared_pieces() {
  if (folded_.size() < 3) return 0;
  if (++run_ == 0) {  // the counter wrapped: forget every old mark
    std::fill(seen_.begin(), seen_.end(), 0);
    run_ = 1;
  }
  std::size_t shared = 0;
  for (std::size_t i = 0; i + 3 <= folded_.size(); ++i) {
    const Piece piece = pack(folded_[i], folded_[i + 1], folded_[i + 2]);
    const auto found = std::find(pieces_.begin(), pieces_.end(), piece);
    if (found == pieces_.end()) continue;
    std::uint32_t& mark = seen_[static_cast<std::size_t>(found - pieces_.begin())];
    if (mark != run_) {
      mark = run_;
      ++shared;
    }
  }
  return shared;
}

bool ranks_before(const Candidate& a, const Candidate& b) {
  if (a.share != b.share) return a.share > b.share;
  if (a.score != b.score) return a.score < b.score;
  return a.passage < b.passage;
}

bool replaces(const Candidate& later, const Candidate& earlier) {
  return later.share > earlier.share || (later.share == earlier.share && later.score < earlier.score);
}

void NearCandidates::offer(NearWord& word, std::int64_t passage, double score, std::string_view text) {
  const RunMatch match = word.best_run(text);
  if (match.shared < kNearMinPieces) return;
  const double share = static_cast<double>(match.shared) / static_cast<double>(word.pieces().size());
  if (share < near_share_) return;
  const Candidate candidate{passage, share, score, match.start, match.end};
  const auto [slot, added] = candidates_.try_emplace(passage, candidate);
  if (!added && replaces(candidate, slot->second)) slot->second = candidate;
}

std::vector<Candidate> NearCandidates::best(std::size_t count) const {
  std::vector<Candidate> all;
  all.reserve(candidates_.size());
  for (const auto& [passage, candidate] : candidates_) all.push_back(candidate);
  const std::size_t kept = std::min(count, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), ranks_before);
  all.resize(kept);
  return all;
}

std::string near_snippet(std::string_view text, std::size_t start, std::size_t end) {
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
