#include "index/near_index.h"

#include <algorithm>
#include <unordered_map>

namespace search {

namespace {

constexpr const char* kScanPointer = "zemly_piece_scan";

// One number per passage id in [first, last]: first the pieces it holds, then its holder's number
// plus one. Dense where the ids lie close together, as the scan writes them; hashed where a file's
// ids are spread too thin for that.
class Tally {
 public:
  Tally(std::int64_t first, std::int64_t last) : first_(first), last_(last) {
    if (last >= first && last - first < kDenseSpan) dense_.assign(static_cast<std::size_t>(last - first + 1), 0);
  }

  // The id's number, made 0 when it has none; null outside [first, last].
  std::uint32_t* at(std::int64_t id) {
    if (id < first_ || id > last_) return nullptr;
    if (!dense_.empty()) return &dense_[static_cast<std::size_t>(id - first_)];
    return &hashed_[id];
  }

  // The id's number; 0 when it has none.
  std::uint32_t of(std::int64_t id) const {
    if (id < first_ || id > last_) return 0;
    if (!dense_.empty()) return dense_[static_cast<std::size_t>(id - first_)];
    const auto found = hashed_.find(id);
    return found == hashed_.end() ? 0 : found->second;
  }

  // Calls f(id, value) for every id whose value is not 0, by id.
  template <class F>
  void each(F&& f) {
    if (!dense_.empty()) {
      for (std::size_t i = 0; i < dense_.size(); ++i) {
        if (dense_[i] != 0) f(first_ + static_cast<std::int64_t>(i), dense_[i]);
      }
      return;
    }
    std::vector<std::int64_t> ids;
    ids.reserve(hashed_.size());
    for (const auto& [id, value] : hashed_) {
      if (value != 0) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (std::int64_t id : ids) f(id, hashed_[id]);
  }

  void clear() {
    std::fill(dense_.begin(), dense_.end(), 0);
    hashed_.clear();
  }

 private:
  static constexpr std::int64_t kDenseSpan = std::int64_t{1} << 24;
  std::int64_t first_;
  std::int64_t last_;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::int64_t, std::uint32_t> hashed_;
};

struct Walk {
  const PieceQuery* query = nullptr;
  Tally tally;
  PieceScan scan;
  std::uint32_t piece = 0;  // the piece being walked
  bool done = false;
};

int count_piece(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto* walk = static_cast<Walk*>(data);
  ++walk->scan.holding[walk->piece];
  if (std::uint32_t* held = walk->tally.at(api->xRowid(fts))) ++*held;
  return SQLITE_OK;
}

int note_spots(const Fts5ExtensionApi* api, Fts5Context* fts, void* data) {
  auto* walk = static_cast<Walk*>(data);
  const std::uint32_t slot = walk->tally.of(api->xRowid(fts));
  if (slot == 0) return SQLITE_OK;
  std::vector<Spot>& spots = walk->scan.holders[slot - 1].spots;
  Fts5PhraseIter iter;
  int column = -1;
  int offset = -1;
  if (int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset); rc != SQLITE_OK) return rc;
  for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) spots.push_back({walk->piece, column, offset});
  return SQLITE_OK;
}

// Keeps the passages that may be candidates and gives each its holder's number in the tally.
void choose_holders(Walk& walk) {
  const PieceQuery& query = *walk.query;
  auto range = query.any_piece.begin();
  auto taken = query.taken.begin();
  walk.tally.each([&](std::int64_t id, std::uint32_t held) {
    while (range != query.any_piece.end() && range->second < id) ++range;
    const bool any = range != query.any_piece.end() && range->first <= id;
    if (!any && held < query.least) return;
    while (taken != query.taken.end() && *taken < id) ++taken;
    if (taken != query.taken.end() && *taken == id) return;
    if (query.wanted(id)) walk.scan.holders.push_back({id, {}});
  });
  walk.tally.clear();
  for (std::size_t i = 0; i < walk.scan.holders.size(); ++i) {
    *walk.tally.at(walk.scan.holders[i].passage) = static_cast<std::uint32_t>(i + 1);
  }
}

int walk_pieces(const Fts5ExtensionApi* api, Fts5Context* fts, Walk& walk) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK) return rc;
  if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  walk.scan.rows = rows;
  walk.scan.tokens = tokens;
  const int pieces = api->xPhraseCount(fts);
  walk.scan.holding.assign(static_cast<std::size_t>(pieces), 0);
  for (walk.piece = 0; walk.piece < static_cast<std::uint32_t>(pieces); ++walk.piece) {
    if (int rc = api->xQueryPhrase(fts, static_cast<int>(walk.piece), &walk, count_piece); rc != SQLITE_OK) return rc;
  }
  choose_holders(walk);
  if (walk.scan.holders.empty()) return SQLITE_OK;
  for (walk.piece = 0; walk.piece < static_cast<std::uint32_t>(pieces); ++walk.piece) {
    if (int rc = api->xQueryPhrase(fts, static_cast<int>(walk.piece), &walk, note_spots); rc != SQLITE_OK) return rc;
  }
  for (Holder& holder : walk.scan.holders) {
    std::sort(holder.spots.begin(), holder.spots.end(), [](const Spot& a, const Spot& b) {
      return a.column != b.column ? a.column < b.column : a.offset < b.offset;
    });
  }
  return SQLITE_OK;
}

// near_pieces(passages_fuzzy, walk): walks every piece on its first row; the query's rows are
// only its way in.
void near_pieces(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                 sqlite3_value** values) {
  auto* walk = count == 1 ? static_cast<Walk*>(sqlite3_value_pointer(values[0], kScanPointer)) : nullptr;
  if (walk == nullptr) {
    sqlite3_result_error(context, "near_pieces needs its walk", -1);
    return;
  }
  if (!walk->done) {
    walk->done = true;
    if (int rc = walk_pieces(api, fts, *walk); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
  }
  sqlite3_result_null(context);
}

}  // namespace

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

std::string piece_expression(const std::vector<Piece>& pieces) {
  std::string expression;
  for (Piece piece : pieces) {
    if (!expression.empty()) expression += " OR ";
    expression += search::quoted(piece_text(piece));
  }
  return expression;
}

sql::Sql<PieceScan> scan_pieces(sql::Db& db, const std::vector<Piece>& pieces, const PieceQuery& query) {
  auto api = sql::fts5(db);
  if (!api) return common::err(api.error());
  if (int rc = (*api)->xCreateFunction(*api, "near_pieces", nullptr, near_pieces, nullptr); rc != SQLITE_OK) {
    return common::err(sql::last_error(db.handle(), rc));
  }
  auto stmt = db.prepare("SELECT near_pieces(passages_fuzzy, ?2) FROM passages_fuzzy WHERE passages_fuzzy MATCH ?1 LIMIT 1");
  if (!stmt) return common::err(stmt.error());
  Walk walk{&query, Tally(query.first, query.last), {}, 0, false};
  stmt->bind(1, piece_expression(pieces));
  stmt->bind_pointer(2, &walk, kScanPointer);
  if (auto read = stmt->each([](sql::Stmt&) {}); !read) return common::err(read.error());
  return std::move(walk.scan);
}

}  // namespace search
