#pragma once

// The trigram index's side of the near step, for one query word. The query is the OR of the word's
// pieces; each piece's list of passages is walked on its own (FTS5's xQueryPhrase), which costs a
// few tens of nanoseconds a passage where the OR of all lists costs hundreds. The first walk counts
// how many pieces each passage holds and how many passages hold each piece (what bm25 weighs a
// piece by); the second, only for the passages that may be candidates, notes where each piece
// stands in them. Where the word search's own passages (never candidates) are half the span or
// more, as with a sentence of common words, the lists are walked once and the spots of the
// passages left are noted as they come. No passage text is read here.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/search_query.h"
#include "index/sql.h"

namespace search {

// Where a piece of the word stands in a passage: the column and the trigram's position in it.
struct Spot {
  std::uint32_t piece = 0;
  int column = 0;
  int offset = 0;
};

// A passage that may be a near candidate, with every place one of the word's pieces stands in it,
// in column and position order.
struct Holder {
  std::int64_t passage = 0;
  std::vector<Spot> spots;
};

struct PieceScan {
  std::int64_t rows = 0;              // passages in the trigram index
  std::int64_t tokens = 0;            // trigrams in it
  // Per piece: the passages holding it anywhere. Where no passage can hold enough of the pieces, the
  // walk stops as soon as that is known, and the pieces it did not reach count none.
  std::vector<std::int64_t> holding;
  std::vector<Holder> holders;        // by passage id
  // The holders are only those holding every piece (see PieceQuery::only_whole and settles).
  bool only_whole = false;
};

// Which passages may be candidates: those holding at least `least` pieces, or any piece inside
// `any_piece` (passages whose index may hold fewer of the pieces than their text does), that are
// not `taken` and that `wanted` accepts. Passages outside [first, last] are never candidates.
struct PieceQuery {
  std::size_t least = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> any_piece;  // sorted id ranges that do not overlap
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::function<bool(std::int64_t passage)> wanted;
  // Sorted ids that are never candidates (the word search's own passages, which a query of common
  // words makes most of the index): the walk meets passages in id order and steps through these
  // alongside, where asking `wanted` to look each one up cost as much as walking the lists.
  std::span<const std::int64_t> taken;
  // The same as one bit per id of the span, where the caller made it (taken_bits) for the walks of
  // all its words; a walk that needs it makes its own otherwise.
  std::vector<std::uint64_t> taken_bits;
  // Where one piece is nowhere enough (and the span's ids lie close together), the holders that
  // hold every piece ("whole" holders) can be had without walking every list twice: the first
  // walk notes where the pieces stand in the passages holding every piece so far, and only the
  // first list it walked is walked again.
  // With `only_whole`, no other holder is wanted: the holders are the whole ones alone, and the
  // walk stops once no passage can hold every piece. Else, where there are at least `settling`
  // whole holders and `settles` says they decide what is wanted of the word, the walk ends with
  // those alone; where not, it goes on for every holder.
  bool only_whole = false;
  std::size_t settling = 0;
  std::function<bool(const PieceScan& scan)> settles;
};

// What the one walk of a piece's list (see walks_once in near_index.cpp) found, for the later words
// of the same search that hold the piece: the words of a sentence share the commonest pieces
// ("the" of "they" and "there"), whose lists are the longest. Only for the same PieceQuery's span
// and taken passages: a search keeps one for its words and drops it after.
struct PieceList {
  std::int64_t holding = 0;                   // the passages holding the piece anywhere
  std::vector<std::int64_t> passages;         // those in the span and not taken, by id
  std::vector<std::uint32_t> ends;            // per passage: where its places end in `places`
  std::vector<std::pair<int, int>> places;    // column and position of each place the piece stands
};
using PieceLists = std::unordered_map<Piece, PieceList>;

// Whether a search's words walk each piece list once (see scan_pieces): where the taken passages are
// at least half of a dense span, as with a sentence of common words.
bool walks_once(const PieceQuery& query);

// The lists that the words of one search would walk once each (where walks_once holds), walked
// ahead: two connections to the same state of the file can walk them together, each calling walk()
// with its own, and the pieces are handed out one at a time, longest list first. Each list is noted
// as scan_pieces notes it, so that the words then read them from the PieceLists instead.
class ListsAhead {
 public:
  // `query` (its span, taken passages and taken_bits) must outlive it.
  ListsAhead(std::vector<Piece> pieces, const PieceQuery& query);

  // Walks pieces until none is left; at most one call per connection at a time.
  sql::Sql<void> walk(sql::Db& db);
  // Every list walked, once every walk is done.
  void add_to(PieceLists& lists) &&;

 private:
  friend struct AheadWalk;
  std::vector<Piece> pieces_;
  const PieceQuery& query_;
  std::vector<PieceList> lists_;         // per piece
  std::vector<std::uint8_t> walked_;     // per piece: its list is noted
  std::once_flag ordered_;
  std::vector<std::size_t> order_;       // the pieces, longest list first
  std::vector<std::optional<std::string>> terms_;  // per piece: its term, where its list can be read from the segments
  std::atomic<std::size_t> next_{0};     // the next turn in order_
};

// The most distinct pieces that stand close enough together in one column to fit in a word run of
// `longest_run` characters: no run of the passage shares more. A trigram's position counts the
// characters before it (the index skips none that search keeps in a run), so two pieces of one
// run stand at most `longest_run` - 3 apart. `spots` is in column and position order; `pieces` is
// the word's piece count.
std::size_t most_in_one_run(const std::vector<Spot>& spots, std::size_t longest_run, std::size_t pieces);

// The query's taken passages as one bit per id of its span; none where the span's ids lie too far
// apart for that.
std::vector<std::uint64_t> taken_bits(const PieceQuery& query);

// The trigram query of a word: the OR of its pieces, each quoted, in order.
std::string piece_expression(const std::vector<Piece>& pieces);

// Walks the word's pieces in passages_fuzzy. Where the lists are walked once, a piece found in
// `lists` is read from there, and every piece walked is added to it.
sql::Sql<PieceScan> scan_pieces(sql::Db& db, const std::vector<Piece>& pieces, const PieceQuery& query,
                                PieceLists* lists = nullptr);

}  // namespace search
