#include "index/near_index.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "index/fts_segments.h"
#include "index/fts_walk.h"

namespace search {

namespace {

constexpr char kScanFunction[] = "near_pieces";
constexpr char kScanPointer[] = "zemly_piece_scan";

// A word has fewer pieces than folded characters, and a query's text folds into at most one
// character a byte of ASCII and kMostFolded a character of two bytes or more: the count of pieces
// a passage holds fits in 16 bits.
static_assert(kMaxQueryBytes / 2 * common::text::kMostFolded - 2 <= std::numeric_limits<std::uint16_t>::max());

// One number per passage id in [first, last]. Dense where the ids lie close together, as the scan
// writes them; hashed where a file's ids are spread too thin for that. The walk that counts pieces
// meets the ids of a list in order but touches a number for each: the smaller the numbers, the
// fewer of them miss the cache.
template <class Number>
class Tally {
 public:
  Tally() = default;
  Tally(std::int64_t first, std::int64_t last) : first_(first), last_(last) {
    if (dense_for(first, last)) dense_.assign(static_cast<std::size_t>(last - first + 1), 0);
  }

  static bool dense_for(std::int64_t first, std::int64_t last) { return last >= first && last - first < kDenseSpan; }

  // The id's number, made 0 when it has none; null outside [first, last].
  Number* at(std::int64_t id) {
    if (id < first_ || id > last_) return nullptr;
    if (!dense_.empty()) return &dense_[static_cast<std::size_t>(id - first_)];
    return &hashed_[id];
  }

  // Calls f(id, value) for every id in [low, high] whose value is not 0, in no set order.
  template <class F>
  void each_in(std::int64_t low, std::int64_t high, F&& f) const {
    if (dense_.empty()) {
      for (const auto& [id, value] : hashed_) {
        if (value != 0 && id >= low && id <= high) f(id, value);
      }
      return;
    }
    for (std::int64_t id = std::max(low, first_); id <= std::min(high, last_); ++id) {
      if (const Number value = dense_[static_cast<std::size_t>(id - first_)]; value != 0) f(id, value);
    }
  }

 private:
  static constexpr std::int64_t kDenseSpan = std::int64_t{1} << 24;
  std::int64_t first_ = 0;
  std::int64_t last_ = -1;
  std::vector<Number> dense_;
  std::unordered_map<std::int64_t, Number> hashed_;
};

struct Walk {
  const PieceQuery* query = nullptr;
  PieceScan scan;
  std::uint32_t piece = 0;  // the piece being walked
  std::uint32_t walked = 0;  // walking twice: the pieces the first walk walked before it
  bool done = false;
  // The phrase of the statement's expression that is the word's first piece (see scan_pieces).
  int first_phrase = 0;
  // Walking twice: per passage id, the pieces it holds; the passages that reached the least count
  // of pieces on the first walk, as they reached it, and the most pieces any passage of the span
  // holds so far; on the second, the first holder the current list has not passed yet.
  Tally<std::uint16_t> held;
  std::vector<std::int64_t> reached;
  std::uint32_t most_held = 0;
  std::size_t next_holder = 0;
  // Walking twice, where the query asks for whole holders: from the second piece walked on, the
  // passages holding every piece walked so far, by id, with the spots of all of them but the first;
  // and those of the piece before, which the current piece's list meets in the same order.
  bool noting_whole = false;
  std::vector<Holder> whole;
  std::vector<Holder> was_whole;
  std::size_t was_at = 0;
  // One bit per id of the span, set where the id is taken (walking once, or noting whole holders):
  // the query's, or the walk's own.
  const std::vector<std::uint64_t>* taken_bits = nullptr;
  std::vector<std::uint64_t> own_taken_bits;
  // Walking once: per id, the number of its holder plus one; the passages met that are not taken,
  // with their spots, and how many of the pieces each holds.
  Tally<std::uint32_t> met_number;
  std::vector<Holder> met;
  std::vector<std::uint32_t> met_pieces;
  // Walking once: the word's pieces, the lists of this search's earlier words, and the list of the
  // piece being walked as it is noted for the later ones.
  const std::vector<Piece>* pieces = nullptr;
  PieceLists* lists = nullptr;
  PieceList* noting = nullptr;

  // Walks every piece (see walk_pieces).
  int all(const Fts5ExtensionApi* api, Fts5Context* fts);
};

// Whether the id, in the query's span, is one of its taken passages, by one bit per id of the span.
bool is_taken(const PieceQuery& query, const std::vector<std::uint64_t>& bits, std::int64_t id) {
  const auto bit = static_cast<std::uint64_t>(id - query.first);
  return (bits[bit / 64] >> (bit % 64)) & 1;
}

bool is_taken(const Walk& walk, std::int64_t id) { return is_taken(*walk.query, *walk.taken_bits, id); }

// Notes where the walk's current piece stands in the current row.
int add_spots(const Fts5ExtensionApi* api, Fts5Context* fts, std::uint32_t piece, std::vector<Spot>& spots) {
  Fts5PhraseIter iter;
  int column = -1;
  int offset = -1;
  if (int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset); rc != SQLITE_OK) return rc;
  for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) spots.push_back({piece, column, offset});
  return SQLITE_OK;
}

// The one walk's holder of a passage in the span and not taken, made when first met; one more of
// the pieces counted for it.
Holder& meet(Walk& walk, std::int64_t id) {
  std::uint32_t* number = walk.met_number.at(id);
  if (*number == 0) {
    walk.met.push_back({id, {}});
    walk.met_pieces.push_back(0);
    *number = static_cast<std::uint32_t>(walk.met.size());
  }
  ++walk.met_pieces[*number - 1];
  return walk.met[*number - 1];
}

// The one walk: counts every row, and notes the spots of the rows not taken as they come (and, for
// the search's later words, the piece's list).
int collect_piece(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto* walk = static_cast<Walk*>(data);
  ++walk->scan.holding[walk->piece];
  const std::int64_t id = api->xRowid(fts);
  if (id < walk->query->first || id > walk->query->last || is_taken(*walk, id)) return SQLITE_OK;
  std::vector<Spot>& spots = meet(*walk, id).spots;
  const std::size_t had = spots.size();
  if (int rc = add_spots(api, fts, walk->piece, spots); rc != SQLITE_OK) return rc;
  if (PieceList* list = walk->noting) {
    list->passages.push_back(id);
    for (std::size_t i = had; i < spots.size(); ++i) list->places.emplace_back(spots[i].column, spots[i].offset);
    list->ends.push_back(static_cast<std::uint32_t>(list->places.size()));
  }
  return SQLITE_OK;
}

// The one walk of the current piece, read from the list an earlier word of the search walked.
void collect_known(Walk& walk, const PieceList& list) {
  walk.scan.holding[walk.piece] = list.holding;
  std::uint32_t start = 0;
  for (std::size_t i = 0; i < list.passages.size(); ++i) {
    std::vector<Spot>& spots = meet(walk, list.passages[i]).spots;
    for (std::uint32_t at = start; at < list.ends[i]; ++at) {
      spots.push_back({walk.piece, list.places[at].first, list.places[at].second});
    }
    start = list.ends[i];
  }
}

// The count a passage needs to be kept whatever its meeting: a passage holding no piece is never met.
std::uint32_t least_held(const PieceQuery& query) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(query.least, 1));
}

// A passage that has held every piece walked so far, the current one included: its spots of the
// current piece are noted now, so that its list need not be walked again.
int note_whole(const Fts5ExtensionApi* api, Fts5Context* fts, Walk& walk, std::int64_t id) {
  if (walk.walked == 1) {
    walk.whole.push_back({id, {}});
  } else {
    while (walk.was_at < walk.was_whole.size() && walk.was_whole[walk.was_at].passage < id) ++walk.was_at;
    if (walk.was_at == walk.was_whole.size() || walk.was_whole[walk.was_at].passage != id) return SQLITE_OK;
    walk.whole.push_back(std::move(walk.was_whole[walk.was_at]));
  }
  return add_spots(api, fts, walk.piece, walk.whole.back().spots);
}

int count_piece(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto* walk = static_cast<Walk*>(data);
  ++walk->scan.holding[walk->piece];
  const std::int64_t id = api->xRowid(fts);
  if (std::uint16_t* held = walk->held.at(id)) {
    if (++*held == least_held(*walk->query)) walk->reached.push_back(id);
    walk->most_held = std::max<std::uint32_t>(walk->most_held, *held);
    // A taken passage is never a holder: the passages of a common word the search found hold
    // every piece of it.
    if (walk->noting_whole && walk->walked > 0 && *held == walk->walked + 1 && !is_taken(*walk, id)) {
      return note_whole(api, fts, *walk, id);
    }
  }
  return SQLITE_OK;
}

// The list comes by id, as the holders do: past the last holder there is nothing more to note.
int note_spots(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto* walk = static_cast<Walk*>(data);
  std::vector<Holder>& holders = walk->scan.holders;
  const std::int64_t id = api->xRowid(fts);
  if (id > holders.back().passage) return SQLITE_DONE;  // ends the walk without error
  while (holders[walk->next_holder].passage < id) ++walk->next_holder;
  if (holders[walk->next_holder].passage != id) return SQLITE_OK;
  return add_spots(api, fts, walk->piece, holders[walk->next_holder].spots);
}

// Walks the current piece's list to note the holders' spots in it.
int note_piece(const Fts5ExtensionApi* api, Fts5Context* fts, Walk& walk) {
  walk.next_holder = 0;
  return api->xQueryPhrase(fts, walk.first_phrase + static_cast<int>(walk.piece), &walk, note_spots);
}

// Whether, with `left` pieces still to walk and no passage holding more than `most` of those walked,
// no passage can come to hold the least count (a long word of letters at random shares a few
// pieces with many passages and many with none). Where one piece is enough for some passages, any
// that holds one may be kept.
bool none_can_reach(const PieceQuery& query, std::uint32_t most, std::uint32_t left) {
  return query.any_piece.empty() && most + left < least_held(query);
}

// Keeps the passages that may be candidates, by id: those that reached the least count, and those
// of the ranges where one piece is enough. Only those ranges are looked through; the span holds
// hundreds of thousands of ids, and a word's rare pieces bring few passages to the least count.
void choose_holders(Walk& walk) {
  const PieceQuery& query = *walk.query;
  std::vector<std::int64_t> ids = std::move(walk.reached);
  for (const auto& [first, last] : query.any_piece) {
    walk.held.each_in(first, last, [&](std::int64_t id, std::uint16_t held) {
      if (held < least_held(query)) ids.push_back(id);
    });
  }
  std::sort(ids.begin(), ids.end());
  auto taken = query.taken.begin();
  for (std::int64_t id : ids) {
    while (taken != query.taken.end() && *taken < id) ++taken;
    if (taken != query.taken.end() && *taken == id) continue;
    if (query.wanted(id)) walk.scan.holders.push_back({id, {}});
  }
}


// The one walk's holders: the passages met that hold enough of the pieces (or any, where one is
// enough) and that `wanted` accepts, by id.
void keep_met(Walk& walk) {
  const PieceQuery& query = *walk.query;
  std::vector<std::uint32_t> order(walk.met.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return walk.met[a].passage < walk.met[b].passage; });
  auto range = query.any_piece.begin();
  for (std::uint32_t i : order) {
    const std::int64_t id = walk.met[i].passage;
    while (range != query.any_piece.end() && range->second < id) ++range;
    const bool any = range != query.any_piece.end() && range->first <= id;
    if (!any && walk.met_pieces[i] < query.least) continue;
    if (query.wanted(id)) walk.scan.holders.push_back(std::move(walk.met[i]));
  }
}

void sort_spots(std::vector<Holder>& holders) {
  for (Holder& holder : holders) {
    std::sort(holder.spots.begin(), holder.spots.end(), [](const Spot& a, const Spot& b) {
      return a.column != b.column ? a.column < b.column : a.offset < b.offset;
    });
  }
}

// The holders that hold every piece, alone, with their spots: the first walk noted those of every
// piece but the first it walked, whose list is walked again for them. `done` where only those are
// wanted or the query's `settles` accepts them; else the holders are all of them again, as
// choose_holders left them.
int walk_whole_holders(const Fts5ExtensionApi* api, Fts5Context* fts, Walk& walk, std::uint32_t first_walked,
                       bool only_whole, bool& done) {
  const PieceQuery& query = *walk.query;
  std::vector<Holder> all = std::move(walk.scan.holders);
  walk.scan.holders.clear();
  auto whole = walk.whole.begin();
  for (const Holder& holder : all) {
    while (whole != walk.whole.end() && whole->passage < holder.passage) ++whole;
    if (whole != walk.whole.end() && whole->passage == holder.passage) walk.scan.holders.push_back(std::move(*whole));
  }
  walk.whole.clear();
  walk.scan.only_whole = only_whole;
  if (walk.scan.holders.empty()) {
    done = only_whole;
  } else if (only_whole || walk.scan.holders.size() >= query.settling) {
    walk.piece = first_walked;
    if (int rc = note_piece(api, fts, walk); rc != SQLITE_OK) return rc;
    sort_spots(walk.scan.holders);
    walk.scan.only_whole = only_whole || query.settles(walk.scan);
    done = walk.scan.only_whole;
  }
  if (!done) walk.scan.holders = std::move(all);
  return SQLITE_OK;
}

// The order the count walk takes the pieces in: the shortest lists first, as the first rows of each
// tell (the ids run through the span in the order the meetings were scanned, and a piece is about
// as common in every part of it). Only the cost depends on the order. The list walked first is
// walked again for the whole holders; the passages holding every piece so far are fewest soonest,
// and where they run out, or no passage can come to hold enough, the longest lists are the ones
// left unwalked.
int walk_order(const Fts5ExtensionApi* api, Fts5Context* fts, const Walk& walk, std::vector<std::uint32_t>& order) {
  const auto pieces = static_cast<std::uint32_t>(walk.pieces->size());
  const double span = static_cast<double>(walk.query->last - walk.query->first + 1);
  std::vector<double> rows(pieces, 0.0);  // each list's rows, as far as its first rows tell
  for (std::uint32_t piece = 0; piece < pieces; ++piece) {
    const int phrase = walk.first_phrase + static_cast<int>(piece);
    if (int rc = estimated_rows(api, fts, phrase, walk.query->first, span, rows[piece]); rc != SQLITE_OK) return rc;
  }
  order.resize(pieces);
  for (std::uint32_t piece = 0; piece < pieces; ++piece) order[piece] = piece;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return rows[a] < rows[b]; });
  return SQLITE_OK;
}

// One bit per id of the span, set where the id is taken (called only where the span is dense).
void mark_taken(Walk& walk) {
  const PieceQuery& query = *walk.query;
  if (query.taken_bits.empty()) {
    walk.own_taken_bits = taken_bits(query);
    walk.taken_bits = &walk.own_taken_bits;
  } else {
    walk.taken_bits = &query.taken_bits;
  }
}

int walk_pieces(const Fts5ExtensionApi* api, Fts5Context* fts, Walk& walk) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  walk.scan.rows = rows;
  walk.scan.tokens = tokens;
  const auto pieces = static_cast<std::uint32_t>(walk.pieces->size());
  walk.scan.holding.assign(pieces, 0);
  const PieceQuery& query = *walk.query;
  if (walks_once(query)) {
    walk.met_number = Tally<std::uint32_t>(query.first, query.last);
    mark_taken(walk);
    for (walk.piece = 0; walk.piece < pieces; ++walk.piece) {
      if (walk.lists != nullptr) {
        const Piece piece = (*walk.pieces)[walk.piece];
        if (const auto known = walk.lists->find(piece); known != walk.lists->end()) {
          collect_known(walk, known->second);
          continue;
        }
        walk.noting = &(*walk.lists)[piece];
      }
      const int phrase = walk.first_phrase + static_cast<int>(walk.piece);
      if (int rc = api->xQueryPhrase(fts, phrase, &walk, collect_piece); rc != SQLITE_OK) return rc;
      if (walk.noting != nullptr) walk.noting->holding = walk.scan.holding[walk.piece];
      walk.noting = nullptr;
    }
    keep_met(walk);
  } else {
    walk.held = Tally<std::uint16_t>(query.first, query.last);
    // Whole holders are noted where one piece is nowhere enough, and the span is close enough for
    // a bit per id of it to step past the taken passages.
    const bool can_note_whole = query.any_piece.empty() && Tally<std::uint16_t>::dense_for(query.first, query.last);
    const bool only_whole = query.only_whole && can_note_whole;
    walk.noting_whole = (only_whole || query.settles) && can_note_whole;
    if (walk.noting_whole) mark_taken(walk);
    std::vector<std::uint32_t> order;
    if (int rc = walk_order(api, fts, walk, order); rc != SQLITE_OK) return rc;
    for (walk.walked = 0; walk.walked < pieces; ++walk.walked) {
      walk.piece = order[walk.walked];
      if (walk.walked >= 2) {
        walk.was_whole = std::move(walk.whole);
        walk.whole.clear();
        walk.was_at = 0;
        // No passage holds every piece so far: where only those are wanted, none is.
        if (only_whole && walk.was_whole.empty()) {
          walk.scan.only_whole = true;
          return SQLITE_OK;
        }
        walk.noting_whole = walk.noting_whole && !walk.was_whole.empty();
      }
      const int phrase = walk.first_phrase + static_cast<int>(walk.piece);
      if (int rc = api->xQueryPhrase(fts, phrase, &walk, count_piece); rc != SQLITE_OK) return rc;
      if (walk.reached.empty() && none_can_reach(query, walk.most_held, pieces - walk.walked - 1)) return SQLITE_OK;
    }
    choose_holders(walk);
    if (walk.scan.holders.empty()) return SQLITE_OK;
    if (walk.noting_whole) {
      bool done = false;
      if (int rc = walk_whole_holders(api, fts, walk, order.front(), only_whole, done); rc != SQLITE_OK || done) return rc;
    }
    for (walk.piece = 0; walk.piece < pieces; ++walk.piece) {
      if (walk.scan.holding[walk.piece] == 0) continue;  // in no passage: nothing to look up
      if (int rc = note_piece(api, fts, walk); rc != SQLITE_OK) return rc;
    }
  }
  sort_spots(walk.scan.holders);
  return SQLITE_OK;
}

int Walk::all(const Fts5ExtensionApi* api, Fts5Context* fts) { return walk_pieces(api, fts, *this); }

// A statement's expression and the phrase of it that is the word's first piece.
struct WayIn {
  std::string expression;
  int first_phrase = 0;
};

// The expressions that lead to the walk, cheapest first, each made when it is asked for. The walk
// runs on the statement's first row, so the expression must match a passage; before that row FTS5
// looks up each phrase of an OR in every segment of the index, which for a long word costs as much
// as walking its pieces. In a NEAR group the look-ups stop at the first phrase found nowhere: the
// pieces stand in one behind a text passages hardly ever hold, and a few of them, ORed with the
// group, are the way in. Should none of those be in any passage (a word of letters at random), the
// next few. A word of no more pieces than that has the OR of them all.
class WaysIn {
 public:
  explicit WaysIn(const std::vector<Piece>& pieces) : pieces_(pieces) {
    if (pieces.size() <= kFew) return;
    // Three control characters, which text hardly ever holds in a row; should a passage hold them,
    // the group's look-ups all run, as the OR's did, and the walk is the same.
    group_ = "NEAR(" + search::quoted("\x01\x02\x03");
    for (Piece piece : pieces) group_ += " " + search::quoted(piece_text(piece));
    group_ += ", 0)";
  }

  // The next way in, or none once every one was given.
  std::optional<WayIn> next() {
    if (group_.empty()) {
      if (std::exchange(all_given_, true)) return std::nullopt;
      return WayIn{piece_expression(pieces_), 0};
    }
    if (next_ >= pieces_.size()) return std::nullopt;
    std::string way = group_;
    for (const std::size_t end = std::min(next_ + kFew, pieces_.size()); next_ < end; ++next_) {
      way += " OR " + search::quoted(piece_text(pieces_[next_]));
    }
    return WayIn{std::move(way), 1};
  }

 private:
  static constexpr std::size_t kFew = 3;
  const std::vector<Piece>& pieces_;
  std::string group_;     // none for a word of a few pieces
  std::size_t next_ = 0;  // the first piece of the next way in
  bool all_given_ = false;  // the OR of all the pieces, without a group
};

constexpr char kAheadFunction[] = "lists_ahead";
constexpr char kAheadPointer[] = "zemly_lists_ahead";

}  // namespace

// One connection's walk of a ListsAhead, on the first row of a statement over the OR of its pieces.
struct AheadWalk {
  ListsAhead* ahead;
  sql::Db* db;
  bool done = false;
  PieceList* list = nullptr;  // of the piece being walked
  int columns = 0;
  // The table's segments, read in the statement's own transaction.
  std::optional<FtsSegments> segments = std::nullopt;

  // One row of the piece's list, noted as collect_piece notes it.
  void take(std::int64_t id, const Positions& positions) {
    const PieceQuery& query = ahead->query_;
    ++list->holding;
    if (id < query.first || id > query.last || is_taken(query, query.taken_bits, id)) return;
    list->passages.push_back(id);
    each_position(positions, columns, [&](int column, int offset) { list->places.emplace_back(column, offset); });
    list->ends.push_back(static_cast<std::uint32_t>(list->places.size()));
  }

  int all(const Fts5ExtensionApi* api, Fts5Context* fts) {
    ListsAhead& lists = *ahead;
    int failed = SQLITE_OK;
    std::call_once(lists.ordered_, [&] {
      const double span = static_cast<double>(lists.query_.last - lists.query_.first + 1);
      std::vector<double> rows(lists.pieces_.size(), 0.0);
      lists.terms_.assign(lists.pieces_.size(), std::nullopt);
      for (std::size_t piece = 0; piece < lists.pieces_.size() && failed == SQLITE_OK; ++piece) {
        failed = estimated_rows(api, fts, static_cast<int>(piece), lists.query_.first, span, rows[piece]);
        if (failed == SQLITE_OK) failed = one_term(api, fts, piece_text(lists.pieces_[piece]), lists.terms_[piece]);
        lists.order_.push_back(piece);
      }
      std::stable_sort(lists.order_.begin(), lists.order_.end(), [&](std::size_t a, std::size_t b) { return rows[a] > rows[b]; });
    });
    if (failed != SQLITE_OK) return failed;
    columns = api->xColumnCount(fts);
    auto opened = FtsSegments::open(*db, "passages_fuzzy");
    if (!opened) return opened.error().code;
    segments = std::move(*opened);
    for (std::size_t turn = lists.next_++; turn < lists.order_.size(); turn = lists.next_++) {
      const std::size_t piece = lists.order_[turn];
      // Noted in a list of the walk's own, where two walks side by side would each write beside the
      // other's for every row.
      PieceList noted;
      list = &noted;
      if (int rc = each_row(
              api, fts, static_cast<int>(piece), segments ? &*segments : nullptr, lists.terms_[piece],
              [this](std::int64_t id, const Positions& positions) { take(id, positions); },
              [&noted] { noted = PieceList{}; });
          rc != SQLITE_OK) {
        return rc;
      }
      lists.lists_[piece] = std::move(noted);
      lists.walked_[piece] = 1;
    }
    return SQLITE_OK;
  }
};

// Where the taken passages are at least half of the span, walking each list a second time for the
// few passages left cost more than noting their spots on the first.
bool walks_once(const PieceQuery& query) {
  return Tally<std::uint32_t>::dense_for(query.first, query.last) &&
         query.taken.size() * 2 >= static_cast<std::size_t>(query.last - query.first + 1);
}

ListsAhead::ListsAhead(std::vector<Piece> pieces, const PieceQuery& query)
    : pieces_(std::move(pieces)), query_(query), lists_(pieces_.size()), walked_(pieces_.size(), 0) {}

sql::Sql<void> ListsAhead::walk(sql::Db& db) {
  auto stmt = prepare_walk<AheadWalk, kAheadFunction, kAheadPointer>(db, "passages_fuzzy");
  if (!stmt) return common::err(stmt.error());
  AheadWalk walk{this, &db};
  stmt->bind(1, piece_expression(pieces_)).bind_pointer(2, &walk, kAheadPointer);
  return stmt->each([](sql::Stmt&) {});
}

void ListsAhead::add_to(PieceLists& lists) && {
  for (std::size_t piece = 0; piece < pieces_.size(); ++piece) {
    if (walked_[piece]) lists.insert_or_assign(pieces_[piece], std::move(lists_[piece]));
  }
}

std::size_t most_in_one_run(const std::vector<Spot>& spots, std::size_t longest_run, std::size_t pieces) {
  if (longest_run < 3) return 0;
  const auto reach = static_cast<std::int64_t>(longest_run - 3);
  // A window over the spots of one column no wider than the reach, with the count of each piece in it.
  std::vector<std::uint32_t> in_window(pieces, 0);
  std::size_t distinct = 0;
  std::size_t most = 0;
  std::size_t first = 0;
  for (const Spot& spot : spots) {
    while (spots[first].column != spot.column || spot.offset - static_cast<std::int64_t>(spots[first].offset) > reach) {
      if (--in_window[spots[first].piece] == 0) --distinct;
      ++first;
    }
    if (in_window[spot.piece]++ == 0) ++distinct;
    most = std::max(most, distinct);
  }
  return most;
}

std::vector<std::uint64_t> taken_bits(const PieceQuery& query) {
  std::vector<std::uint64_t> bits;
  if (!Tally<std::uint32_t>::dense_for(query.first, query.last)) return bits;
  bits.assign(static_cast<std::size_t>(query.last - query.first) / 64 + 1, 0);
  for (std::int64_t id : query.taken) {
    if (id < query.first || id > query.last) continue;
    const auto bit = static_cast<std::uint64_t>(id - query.first);
    bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  return bits;
}

std::string piece_expression(const std::vector<Piece>& pieces) {
  std::string expression;
  for (Piece piece : pieces) {
    if (!expression.empty()) expression += " OR ";
    expression += search::quoted(piece_text(piece));
  }
  return expression;
}

sql::Sql<PieceScan> scan_pieces(sql::Db& db, const std::vector<Piece>& pieces, const PieceQuery& query,
                                PieceLists* lists) {
  auto stmt = prepare_walk<Walk, kScanFunction, kScanPointer>(db, "passages_fuzzy");
  if (!stmt) return common::err(stmt.error());
  Walk walk;
  walk.query = &query;
  walk.pieces = &pieces;
  walk.lists = lists;
  WaysIn ways(pieces);
  while (const std::optional<WayIn> way = ways.next()) {
    walk.first_phrase = way->first_phrase;
    stmt->bind(1, way->expression);
    stmt->bind_pointer(2, &walk, kScanPointer);
    if (auto read = stmt->each([](sql::Stmt&) {}); !read) return common::err(read.error());
    if (walk.done) break;  // else the way in matched no passage
  }
  return std::move(walk.scan);
}

}  // namespace search
