#include "index/search.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/list.h"
#include "index/near_filter.h"
#include "index/search_near.h"

namespace search {
namespace {

using nlohmann::json;
using common::err;

constexpr std::size_t kPassagesPerMeeting = 3;

// A query answering one count.
sql::Sql<std::int64_t> count(sql::Db& db, std::string_view sql, std::string_view match) {
  auto stmt = db.prepare(sql);
  if (!stmt) return err(stmt.error());
  stmt->bind(1, match);
  auto row = stmt->step();
  if (!row) return err(row.error());
  return stmt->int64(0);
}

// Which terms the common-term rule leaves out: plain terms found in more than the common share of
// all passages, unless that is every term.
sql::Sql<std::vector<bool>> common_terms(sql::Db& db, const std::vector<Term>& terms, std::int64_t passages) {
  std::vector<bool> common(terms.size(), false);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].phrase) continue;
    auto found = count(db, "SELECT count(*) FROM passages_word WHERE passages_word MATCH ?1", search::quoted(terms[i].text));
    if (!found) return err(found.error());
    common[i] = kCommonShare * static_cast<double>(passages) < static_cast<double>(*found);
  }
  if (std::all_of(common.begin(), common.end(), [](bool c) { return c; })) common.assign(terms.size(), false);
  return common;
}

// The word rows grouped by meeting, in the order of each meeting's best passage.
struct Group {
  std::string meeting_id;
  std::vector<std::int64_t> passages;
};

struct WordRows {
  std::vector<Group> groups;
  std::vector<std::int64_t> ids;  // every matching passage, sorted
};

// The joins and the condition that the meeting filters add to a query over passages p: none
// without filters, so that a search reads no meeting row per passage.
std::string meeting_join(const list::Filters& filters) {
  return filters.empty() ? "" : " JOIN meetings m ON m.id = p.meeting_id";
}
std::string meeting_condition(const list::Filters& filters, const list::Clause& where) {
  return filters.empty() ? "" : " AND " + where.sql;
}

sql::Sql<WordRows> word_rows(sql::Db& db, const std::string& expression, const list::Filters& filters,
                             const list::Clause& where) {
  WordRows rows;
  if (expression.empty()) return rows;
  auto stmt = db.prepare(
      "SELECT p.id, p.meeting_id, bm25(passages_word, 10.0, 1.0) AS score FROM passages_word "
      "JOIN passages p ON p.id = passages_word.rowid" +
      meeting_join(filters) + " WHERE passages_word MATCH ?" + meeting_condition(filters, where) +
      " ORDER BY score, p.id");
  if (!stmt) return err(stmt.error());
  stmt->bind(1, expression);
  list::bind_clause(*stmt, where, 2);
  std::unordered_map<std::string, std::size_t> group_of;
  auto read = stmt->each([&](sql::Stmt&) {
    const std::int64_t id = stmt->int64(0);
    const auto [slot, added] = group_of.try_emplace(stmt->text(1), rows.groups.size());
    if (added) rows.groups.push_back({slot->first, {}});
    rows.groups[slot->second].passages.push_back(id);
    rows.ids.push_back(id);
  });
  if (!read) return err(read.error());
  std::sort(rows.ids.begin(), rows.ids.end());
  return rows;
}

// Newest meeting first; the dates are read once for the whole search.
sql::Sql<void> order_by_date(sql::Db& db, std::vector<Group>& groups) {
  if (groups.empty()) return {};
  std::unordered_map<std::string, std::int64_t> dates;
  auto stmt = db.prepare("SELECT id, date_ms FROM meetings");
  if (!stmt) return err(stmt.error());
  auto read = stmt->each([&](sql::Stmt&) { dates.emplace(stmt->text(0), stmt->int64(1)); });
  if (!read) return err(read.error());
  std::vector<std::pair<std::int64_t, Group>> dated;
  dated.reserve(groups.size());
  for (Group& group : groups) {
    const auto date = dates.find(group.meeting_id);
    if (date == dates.end()) return err(sql::Error{SQLITE_ERROR, "no meeting row"});
    dated.emplace_back(date->second, std::move(group));
  }
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.meeting_id < b.second.meeting_id;
  });
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = std::move(dated[i].second);
  return {};
}

// The meeting entries of the first `limit` groups, each with its first passages.
sql::Sql<json> hit_entries(sql::Db& db, const std::vector<Group>& groups, std::uint32_t limit,
                             const std::string& expression) {
  const std::size_t shown_groups = std::min<std::size_t>(groups.size(), limit);
  std::vector<std::int64_t> shown;
  for (std::size_t g = 0; g < shown_groups; ++g) {
    const std::vector<std::int64_t>& ids = groups[g].passages;
    shown.insert(shown.end(), ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), kPassagesPerMeeting)));
  }
  auto hits = word_hits(db, shown, expression);
  if (!hits) return err(hits.error());

  json entries = json::array();
  for (std::size_t g = 0; g < shown_groups; ++g) {
    const Group& group = groups[g];
    json passages = json::array();
    for (std::size_t i = 0; i < group.passages.size() && i < kPassagesPerMeeting; ++i) {
      const auto hit = hits->find(group.passages[i]);
      if (hit == hits->end()) return err(sql::Error{SQLITE_ERROR, "word hit passage is gone"});
      passages.push_back(std::move(hit->second));
    }
    auto meeting = list::meeting_row(db, group.meeting_id);
    if (!meeting) return err(meeting.error());
    const std::size_t more = group.passages.size() > kPassagesPerMeeting ? group.passages.size() - kPassagesPerMeeting : 0;
    entries.push_back({{"meeting", std::move(*meeting)}, {"more", more}, {"passages", std::move(passages)}});
  }
  return entries;
}

// The distinct word runs of the plain, kept terms whose fold has at least four characters.
std::vector<std::string_view> near_words(const std::vector<Term>& terms, const std::vector<bool>& common) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (terms[i].phrase || common[i]) continue;
    for (std::string_view run : word_runs(terms[i].text)) {
      if (common::text::fold_code_points(run).size() < 4) continue;
      if (std::find(words.begin(), words.end(), run) == words.end()) words.push_back(run);
    }
  }
  return words;
}

std::string fuzzy_expression(const std::vector<Piece>& pieces) {
  std::string expression;
  for (Piece piece : pieces) {
    if (!expression.empty()) expression += " OR ";
    expression += search::quoted(piece_text(piece));
  }
  return expression;
}

// Streams the trigram matches of every near word through the candidates. Inside FTS5, near_keep
// drops the passages that the word search found and those that cannot hold enough of the word's
// pieces, before their passage is joined, ranked or scored.
sql::Sql<std::vector<Candidate>> near_matches(sql::Db& db, const std::vector<std::string_view>& words,
                                                const list::Filters& filters, const list::Clause& where,
                                                const std::vector<std::int64_t>& word_ids, double near_share) {
  NearCandidates candidates(near_share);
  if (words.empty()) return candidates.best(kNearMax);
  if (auto registered = register_near_filter(db); !registered) return err(registered.error());
  auto stmt = db.prepare(
      "SELECT p.id, bm25(passages_fuzzy), COALESCE(p.title, p.body, '') FROM passages_fuzzy "
      "JOIN passages p ON p.id = passages_fuzzy.rowid" +
      meeting_join(filters) + " WHERE passages_fuzzy MATCH ? AND near_keep(passages_fuzzy, ?)" +
      meeting_condition(filters, where));
  if (!stmt) return err(stmt.error());
  for (std::string_view word : words) {
    NearWord near_word(word);
    NearFilter filter{&word_ids, near_word.pieces().size(), near_share};
    stmt->bind(1, fuzzy_expression(near_word.pieces()));
    stmt->bind_pointer(2, &filter, kNearFilterPointer);
    list::bind_clause(*stmt, where, 3);
    auto read = stmt->each([&](sql::Stmt&) { candidates.offer(near_word, stmt->int64(0), stmt->real(1), stmt->text_view(2)); });
    if (!read) return err(read.error());
  }
  return candidates.best(kNearMax);
}

sql::Sql<json> near_hits(sql::Db& db, const std::vector<Candidate>& kept) {
  json near = json::array();
  for (const Candidate& candidate : kept) {
    auto stmt = db.prepare("SELECT " + std::string(kHitColumns) +
                           ", COALESCE(p.title, p.body, '') FROM passages p WHERE p.id = ?1");
    if (!stmt) return err(stmt.error());
    stmt->bind(1, candidate.passage);
    auto row = stmt->step();
    if (!row) return err(row.error());
    if (!*row) return err(sql::Error{SQLITE_ERROR, "near hit passage is gone"});
    Hit hit = read_hit(*stmt);
    hit.hit["snippet"] = near_snippet(stmt->text_view(12), candidate.start, candidate.end);
    auto meeting = list::meeting_row(db, hit.meeting_id);
    if (!meeting) return err(meeting.error());
    near.push_back({{"meeting", std::move(*meeting)}, {"passage", std::move(hit.hit)}, {"share", candidate.share}});
  }
  return near;
}

json optional_text(const sql::Stmt& row, int column) {
  return row.is_null(column) ? json(nullptr) : json(row.text(column));
}

}  // namespace

Hit read_hit(const sql::Stmt& row) {
  return {row.text(0),
          json{{"passage", row.int64(1)},
               {"source", row.text(2)},
               {"file", row.text(3)},
               {"lang", optional_text(row, 4)},
               {"line_start", row.int64(5)},
               {"line_end", row.int64(6)},
               {"at", optional_text(row, 7)},
               {"speaker", optional_text(row, 8)},
               {"photo", optional_text(row, 9)},
               {"visual_kind", optional_text(row, 10)},
               {"fp", optional_text(row, 11)}}};
}

sql::Sql<std::unordered_map<std::int64_t, json>> word_hits(sql::Db& db, const std::vector<std::int64_t>& passages,
                                                            std::string_view expression) {
  std::unordered_map<std::int64_t, json> hits;
  if (passages.empty()) return hits;
  const auto read_into = [&](sql::Stmt& stmt) -> sql::Sql<void> {
    return stmt.each([&](sql::Stmt&) {
      Hit hit = read_hit(stmt);
      hit.hit["snippet"] = stmt.text(12);
      hits.emplace(hit.hit["passage"].get<std::int64_t>(), std::move(hit.hit));
    });
  };
  const std::string select = "SELECT " + std::string(kHitColumns) +
                             ", snippet(passages_word, -1, '\x02', '\x03', '\xE2\x80\xA6', 24) FROM passages_word "
                             "JOIN passages p ON p.id = passages_word.rowid WHERE passages_word MATCH ?1 AND ";
  if (!expression.ends_with('*')) {
    // Without a prefix term each passage is one look-up: FTS5 seeks the terms' lists to its id
    // instead of running the expression over every match (a phrase of common words has many).
    auto stmt = db.prepare(select + "passages_word.rowid = ?2");
    if (!stmt) return err(stmt.error());
    for (std::int64_t passage : passages) {
      stmt->bind(1, expression).bind(2, passage);
      if (auto read = read_into(*stmt); !read) return err(read.error());
    }
    return hits;
  }
  std::string ids;
  for (std::size_t i = 0; i < passages.size(); ++i) ids += i == 0 ? "?" : ", ?";
  auto stmt = db.prepare(select + "+passages_word.rowid IN (" + ids + ")");
  if (!stmt) return err(stmt.error());
  stmt->bind(1, expression);
  for (std::size_t i = 0; i < passages.size(); ++i) stmt->bind(static_cast<int>(i) + 2, passages[i]);
  if (auto read = read_into(*stmt); !read) return err(read.error());
  return hits;
}

sql::Sql<json> search(sql::Db& db, const SearchQuery& query) {
  // One read snapshot around the whole search.
  sql::Transaction snapshot(db);
  if (auto begun = snapshot.begin(); !begun) return err(begun.error());

  auto passages = store::passage_count(db);
  if (!passages) return err(passages.error());
  const bool common_rule = *passages > static_cast<std::int64_t>(query.common_floor);

  const std::vector<Term> terms = split_terms(query.q);
  std::vector<bool> common(terms.size(), false);
  if (common_rule && terms.size() >= 2) {
    auto found = common_terms(db, terms, *passages);
    if (!found) return err(found.error());
    common = std::move(*found);
  }
  json dropped = json::array();
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (common[i]) dropped.push_back(terms[i].text);
  }

  const list::Clause where = query.filters.clause();
  const std::string expression = word_expression(terms, common);
  auto rows = word_rows(db, expression, query.filters, where);
  if (!rows) return err(rows.error());
  if (query.sort == Sort::date) {
    if (auto ordered = order_by_date(db, rows->groups); !ordered) return err(ordered.error());
  }

  auto hits = hit_entries(db, rows->groups, query.limit, expression);
  if (!hits) return err(hits.error());
  auto kept = near_matches(db, near_words(terms, common), query.filters, where, rows->ids, query.near_share);
  if (!kept) return err(kept.error());
  auto near = near_hits(db, *kept);
  if (!near) return err(near.error());

  return json{{"common_rule", common_rule},
              {"dropped", std::move(dropped)},
              {"hit_count", rows->ids.size()},
              {"hits", std::move(*hits)},
              {"meeting_count", rows->groups.size()},
              {"near", std::move(*near)},
              {"settings", {{"common_floor", query.common_floor}, {"near_share", query.near_share}}}};
}

method::Result search_method(store::Reader& reader, const json& params) {
  const auto query = SearchQuery::from_params(params);
  if (!query) return err(method::ErrorKind::invalid_params);
  auto answer = search(reader.db(), *query);
  if (!answer) return err(std::move(answer.error()));
  return std::move(*answer);
}

}  // namespace search
