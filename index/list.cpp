/*
 * Turns JSON request parameters into checked query objects, runs them as SQL over the index
 * tables, and shapes the rows into JSON answers. Control enters at the three method functions at
 * the end, which parse, query and then map each kind of failure to an error kind. A list request
 * becomes a ListQuery, whose filters become one Clause used by both the count and the page
 * statement; each id of the page is then filled in by meeting_row, which the detail answer uses
 * too. A clause's text and its values have to stay in step, as its placeholders are bound by
 * position. Nothing is kept between calls.
 */
#include "index/list.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "common/text.h"
#include "index/passages.h"

namespace list {
namespace {

using nlohmann::json;
using common::err;

// A larger limit is lowered to this, not refused: 501 gives a page of 500.
constexpr std::uint32_t kMaxLimit = 500;
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

// A JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> as_int64(const json& value) {
  // The library counts an unsigned number as an integer too, so this case has to come first:
  // 9223372036854775808 read straight as a signed number would wrap to a negative one instead of
  // being refused.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// A JSON integer of at least `smallest`, with values beyond `largest` taken as `largest`.
std::optional<std::uint64_t> as_clamped(const json& value, std::uint64_t smallest, std::uint64_t largest) {
  // The two ends are treated differently: for a range of 1 to 500, 0 gives none while 501 gives
  // 500. Negative numbers and fractions are already turned away by whole_number.
  const auto number = whole_number(value);
  if (!number || *number < smallest) return std::nullopt;
  return std::min(*number, largest);
}

// SQLite's substr counts characters: every byte that does not continue a UTF-8 sequence.
std::int64_t character_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx. "é" is the bytes C3 A9, of which only C3 is
  // counted, so the result is 1 where size() would say 2.
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// The text goes into the statement as it is, so it is put together from fixed fragments only. The
// id ends every order, so that meetings with equal keys keep one sequence and pages taken by
// offset do not shuffle them.
std::string order_by(Sort sort, Order order) {
  const std::string dir = order == Order::asc ? "ASC" : "DESC";
  switch (sort) {
    case Sort::length:
      // The first key is 0 for a known length and 1 for NULL and takes no direction, so meetings
      // without a length come last in both orders. Equal lengths go newest first, whichever
      // direction was asked for.
      return "(m.length_s IS NULL), m.length_s " + dir + ", m.date_ms DESC, m.id";
    case Sort::images:
      return "(m.photos + m.screenshots) " + dir + ", m.date_ms DESC, m.id";
    case Sort::date:
      break;
  }
  return "m.date_ms " + dir + ", m.id";
}

// Prepares a statement and binds one meeting id to ?1.
sql::Sql<sql::Stmt> prepare_for(sql::Db& db, std::string_view sql, std::string_view id) {
  auto stmt = db.prepare(sql);
  if (stmt) stmt->bind(1, id);
  return stmt;
}

// The byte length of the text as a JSON string, quotes and escapes included.
std::size_t json_string_size(std::string_view text) {
  // Bytes that are not UTF-8 are counted as their replacement character; the default handler would
  // throw on them. The text a"b measures 6: three characters, one backslash and two quotes.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace).size();
}

}  // namespace

std::optional<std::uint64_t> whole_number(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // A negative number has to be stopped before the unsigned read below, which would turn -1 into
  // 18446744073709551615.
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::nullopt;
  return value.get<std::uint64_t>();
}

// Values are bound in the order they stand in the clause, one index each. With two values and
// `first` 1 they take 1 and 2, and the answer is 3, where the caller binds what follows the
// clause. An empty clause answers `first` itself.
int bind_clause(sql::Stmt& stmt, const Clause& clause, int first) {
  int index = first;
  for (const auto& value : clause.values) {
    std::visit([&](const auto& v) { stmt.bind(index, v); }, value);
    ++index;
  }
  return index;
}

Params<Filters> Filters::from_value(const json& value) {
  if (!value.is_object()) return err(ParamError{"filters must be an object"});
  Filters filters;
  // Each key points at the field it fills in the local `filters`, so the four numeric filters
  // share one check.
  const std::pair<const char*, std::optional<std::int64_t>*> numbers[] = {
      {"from", &filters.from}, {"to", &filters.to}, {"min_length", &filters.min_length}, {"max_length", &filters.max_length}};
  for (const auto& [key, item] : value.items()) {
    // A key present with null is not the same as an absent one: as_int64 gives none for it, and
    // the whole object is refused.
    const auto number_field = std::find_if(std::begin(numbers), std::end(numbers), [&key = key](const auto& n) { return key == n.first; });
    if (number_field != std::end(numbers)) {
      *number_field->second = as_int64(item);
      if (!*number_field->second) return err(ParamError{key + " must be a whole number"});
    } else if (key == "person") {
      if (!item.is_string()) return err(ParamError{"person must be a string"});
      filters.person = common::text::lower(item.get_ref<const std::string&>());
    } else if (key == "kind") {
      // A JSON value that is not a string equals none of these words, so this check also covers
      // the type and the read below finds a string.
      if (item != "live" && item != "upload" && item != "link") return err(ParamError{"kind must be live, upload or link"});
      filters.kind = item.get<std::string>();
    } else if (key == "has_photos" || key == "has_screenshots") {
      if (!item.is_boolean()) return err(ParamError{key + " must be true or false"});
      (key == "has_photos" ? filters.has_photos : filters.has_screenshots) = item.get<bool>();
    } else {
      // An unknown key is refused, not skipped: a misspelled filter would otherwise quietly give a
      // wider list.
      return err(ParamError{"unknown filter " + key});
    }
  }
  return filters;
}

// Conditions and values are added side by side, because the placeholders carry no numbers and take
// them from left to right. With `from` 1000 and `kind` live the result is "m.date_ms >= ? AND
// m.kind = ?" with the values 1000 and live.
Clause Filters::clause() const {
  std::vector<std::string> conditions;
  Clause clause;
  const auto add = [&](const char* condition, const std::optional<std::int64_t>& bound) {
    if (!bound) return;
    conditions.emplace_back(condition);
    clause.values.emplace_back(*bound);
  };
  add("m.date_ms >= ?", from);
  add("m.date_ms < ?", to);
  add("m.length_s >= ?", min_length);
  add("m.length_s <= ?", max_length);
  // An unset flag adds nothing, while false asks for meetings that have none. Neither form has a
  // placeholder, so no value goes with it.
  if (has_photos) conditions.emplace_back(*has_photos ? "m.photos > 0" : "m.photos = 0");
  if (has_screenshots) conditions.emplace_back(*has_screenshots ? "m.screenshots > 0" : "m.screenshots = 0");
  // Matches the start of a person's key: "an" finds "anna" but not "joanna". Comparing a substr,
  // unlike LIKE, gives % and _ in the text no special meaning.
  if (person) {
    conditions.emplace_back(
        "EXISTS (SELECT 1 FROM people pe WHERE pe.meeting_id = m.id AND substr(pe.key, 1, ?) = ?)");
    // Two placeholders need two values in this order: the number of characters to cut, then the
    // text to compare with. A byte count would cut too much of the key for any text beyond ASCII,
    // and the comparison would fail.
    clause.values.emplace_back(character_count(*person));
    clause.values.emplace_back(*person);
  }
  if (kind) {
    conditions.emplace_back("m.kind = ?");
    clause.values.emplace_back(*kind);
  }
  for (const std::string& condition : conditions) {
    clause.sql += clause.sql.empty() ? condition : " AND " + condition;
  }
  // Callers write WHERE before the clause without asking whether it is empty, so it has to hold a
  // condition.
  if (clause.sql.empty()) clause.sql = "1 = 1";
  return clause;
}

// Starts from the defaults and overwrites only what is named, so null and an empty object both
// give the default list. The first fault ends the reading, and no partly filled query gets out.
Params<ListQuery> ListQuery::from_params(const json& params) {
  ListQuery query;
  if (params.is_null()) return query;
  if (!params.is_object()) return err(ParamError{"params must be an object"});
  for (const auto& [key, value] : params.items()) {
    if (key == "offset") {
      // Clamped to the signed range because the offset is bound as a signed number; the cast below
      // then cannot turn it negative.
      const auto offset = as_clamped(value, 0, kInt64Max);
      if (!offset) return err(ParamError{"offset must be a whole number of 0 or more"});
      query.offset = static_cast<std::int64_t>(*offset);
    } else if (key == "limit") {
      const auto limit = as_clamped(value, 1, kMaxLimit);
      if (!limit) return err(ParamError{"limit must be a whole number of 1 or more"});
      query.limit = static_cast<std::uint32_t>(*limit);
    } else if (key == "sort") {
      // Comparing the JSON value with a word is false for any other type, so numbers and null end
      // in the error below.
      if (value == "date") {
        query.sort = Sort::date;
      } else if (value == "length") {
        query.sort = Sort::length;
      } else if (value == "images") {
        query.sort = Sort::images;
      } else {
        return err(ParamError{"sort must be date, length or images"});
      }
    } else if (key == "order") {
      if (value != "asc" && value != "desc") return err(ParamError{"order must be asc or desc"});
      query.order = value == "asc" ? Order::asc : Order::desc;
    } else if (key == "filters") {
      auto filters = Filters::from_value(value);
      if (!filters) return err(std::move(filters.error()));
      query.filters = std::move(*filters);
    } else {
      return err(ParamError{"unknown parameter " + key});
    }
  }
  return query;
}

// Counts all meetings that pass the filters, then reads one page of them. An offset past the end
// gives an empty list with the full total.
sql::Sql<json> list_meetings(sql::Db& db, const ListQuery& query) {
  const Clause where = query.filters.clause();

  auto count = db.prepare("SELECT count(*) FROM meetings m WHERE " + where.sql);
  if (!count) return err(count.error());
  bind_clause(*count, where, 1);
  if (auto row = count->step(); !row) return err(row.error());
  const std::int64_t total = count->int64(0);

  auto page = db.prepare("SELECT m.id FROM meetings m WHERE " + where.sql + " ORDER BY " +
                         order_by(query.sort, query.order) + " LIMIT ? OFFSET ?");
  if (!page) return err(page.error());
  // The limit and the offset follow the clause's placeholders, so their indexes depend on how many
  // values the filters bound: with three, the limit is at 4 and the offset at 5.
  const int next = bind_clause(*page, where, 1);
  page->bind(next, static_cast<std::int64_t>(query.limit)).bind(next + 1, query.offset);
  // The page statement is read to its end for the ids alone, which fixes their order; meeting_row
  // then runs its own statements for each.
  std::vector<std::string> ids;
  if (auto read = page->each([&](sql::Stmt&) { ids.push_back(page->text(0)); }); !read) return err(read.error());

  json meetings = json::array();
  for (const std::string& id : ids) {
    auto row = meeting_row(db, id);
    if (!row) return err(row.error());
    meetings.push_back(std::move(*row));
  }
  return json{{"meetings", std::move(meetings)}, {"total", total}};
}

sql::Sql<json> meeting_row(sql::Db& db, std::string_view id) {
  auto meeting = prepare_for(db,
                             "SELECT title, date_ms, date_source, length_s, ended, kind, account, photos, "
                             "screenshots, meta_ok FROM meetings WHERE id = ?1",
                             id);
  if (!meeting) return err(meeting.error());
  auto found = meeting->step();
  if (!found) return err(found.error());
  // Both callers in this code have just read the id from the same table, so a missing row is
  // reported as an error and not as an empty answer.
  if (!*found) return err(sql::Error{SQLITE_ERROR, "no meeting row"});

  auto people = prepare_for(db, "SELECT name FROM people WHERE meeting_id = ?1 ORDER BY pos", id);
  if (!people) return err(people.error());
  json names = json::array();
  auto read = people->each([&](sql::Stmt&) { names.push_back(people->text(0)); });
  if (!read) return err(read.error());

  // The column numbers below follow the order of the SELECT above, not that of the JSON keys; a
  // column added in its middle shifts them all.
  const sql::Stmt& m = *meeting;
  return json{
      {"account", m.int64(6) != 0},
      {"date", m.int64(1)},
      {"date_source", m.text(2)},
      {"ended", m.int64(4) != 0},
      {"id", std::string(id)},
      {"kind", m.text(5)},
      {"length_s", m.is_null(3) ? json(nullptr) : json(m.int64(3))},
      {"meta_ok", m.int64(9) != 0},
      {"people", std::move(names)},
      {"photos", m.int64(7)},
      {"screenshots", m.int64(8)},
      {"title", m.text(0)},
  };
}

sql::Sql<std::optional<json>> get_meeting(sql::Db& db, std::string_view id) {
  auto meeting = prepare_for(db, "SELECT topic, refs, dual FROM meetings WHERE id = ?1", id);
  if (!meeting) return err(meeting.error());
  auto found = meeting->step();
  if (!found) return err(found.error());
  // An empty optional inside a success: the caller tells "not in the index" from a failed read by
  // it.
  if (!*found) return std::optional<json>();

  auto people = prepare_for(db, "SELECT name, role FROM people WHERE meeting_id = ?1 ORDER BY pos", id);
  if (!people) return err(people.error());
  json people_list = json::array();
  auto read_people = people->each(
      [&](sql::Stmt&) { people_list.push_back({{"name", people->text(0)}, {"role", people->text(1)}}); });
  if (!read_people) return err(read_people.error());

  // The second column joins size and modification time into one string: 120 and 5 give "120-5".
  // read_lines builds its "fp" with the same expression, so the two agree for the same row only
  // while both are changed together.
  auto files = prepare_for(db, "SELECT name, size || '-' || mtime_ns FROM files WHERE meeting_id = ?1 ORDER BY name", id);
  if (!files) return err(files.error());
  json file_list = json::array();
  auto read_files = files->each([&](sql::Stmt&) {
    const auto kind = passages::file_kind(files->text_view(0));
    // Leaves out files whose name file_kind does not recognise; the return ends only this row's
    // callback, not the walk.
    if (!kind) return;
    file_list.push_back({{"fp", files->text(1)},
                         {"lang", kind->lang ? json(*kind->lang) : json(nullptr)},
                         {"name", files->text(0)},
                         {"source", passages::source_word(kind->source)}});
  });
  if (!read_files) return err(read_files.error());

  auto row = meeting_row(db, id);
  if (!row) return err(row.error());
  const sql::Stmt& m = *meeting;
  return std::optional<json>(json{
      {"dual", m.int64(2) != 0},
      {"files", std::move(file_list)},
      {"meeting", std::move(*row)},
      {"people", std::move(people_list)},
      {"references", m.is_null(1) ? json(nullptr) : json(m.text(1))},
      {"topic", m.is_null(0) ? json(nullptr) : json(m.text(0))},
  });
}

Params<std::string> text_param(const json& params, std::string_view key) {
  // On a JSON value that is not an object, find answers end(), so null params give the same error
  // as a missing key.
  const auto item = params.find(key);
  if (item == params.end() || !item->is_string()) return err(ParamError{std::string(key) + " must be a string"});
  return item->get<std::string>();
}

// All parameters are checked before the database is touched, so a faulty range is a ParamError
// even where the file does not exist. A statement that fails is answered as NotFound, like a
// missing row.
ReadLines read_lines(sql::Db& db, const json& params, std::size_t budget) {
  if (!params.is_object()) return ParamError{"params must be an object"};
  auto id = text_param(params, "id");
  if (!id) return id.error();
  auto file = text_param(params, "file");
  if (!file) return file.error();

  const auto line_number = [&](const char* key) -> Params<std::optional<std::uint64_t>> {
    const auto item = params.find(key);
    if (item == params.end()) return std::optional<std::uint64_t>();
    const auto number = as_clamped(*item, 1, std::numeric_limits<std::uint64_t>::max());
    if (!number) return err(ParamError{std::string(key) + " must be a whole number of 1 or more"});
    return std::optional<std::uint64_t>(*number);
  };
  const auto from_param = line_number("from");
  if (!from_param) return from_param.error();
  const auto to_param = line_number("to");
  if (!to_param) return to_param.error();
  const std::uint64_t from = from_param->value_or(1);
  const std::optional<std::uint64_t> to = *to_param;
  if (to && *to < from) return ParamError{"to must not be smaller than from"};

  auto stmt = db.prepare("SELECT text, size || '-' || mtime_ns FROM files WHERE meeting_id = ?1 AND name = ?2");
  if (!stmt) return NotFound{};
  stmt->bind(1, *id).bind(2, *file);
  const auto found = stmt->step();
  if (!found || !*found) return NotFound{};

  // The lines are views into the statement's current row, so it must not be stepped or reset until
  // the loop has copied them.
  const std::vector<std::string_view> lines = passages::lines(stmt->text_view(0));
  const std::uint64_t total = lines.size();
  // A `to` past the end is cut to the last line. With `from` past the end too, the loop does not
  // run and no index beyond `lines` is used.
  const std::uint64_t last = to ? std::min(*to, total) : total;

  json returned = json::array();
  bool truncated = false;
  std::size_t size = 2;  // the array's brackets
  for (std::uint64_t number = from; number <= last; ++number) {
    const std::string_view line = lines[number - 1];
    // Every element but the first costs one more byte for its comma. With a budget of 10, the
    // lines "ab" and "cd" go 2 + 4 = 6, then 6 + 5 = 11, so only the first is returned and
    // `truncated` is set. The other fields of the answer are not counted.
    const std::size_t added = json_string_size(line) + (returned.empty() ? 0 : 1);
    if (size + added > budget) {
      truncated = true;
      break;
    }
    size += added;
    returned.push_back(std::string(line));
  }

  // Taken before `returned` is moved from below. "to" is the last line really returned: from 5
  // with three lines gives 7. With no lines it is `from` less 1, which cannot wrap since `from` is
  // at least 1.
  const auto count = static_cast<std::uint64_t>(returned.size());
  return json{{"file", *file},
              {"fp", stmt->text(1)},
              {"from", from},
              {"lines", std::move(returned)},
              {"to", from + count - 1},
              {"total", total},
              {"truncated", truncated}};
}

// Splits failures in two: a bad parameter becomes invalid_params without its message, while a
// database error is passed on as it is.
method::Result list_meetings_method(store::Reader& reader, const json& params) {
  const auto query = ListQuery::from_params(params);
  if (!query) return err(method::ErrorKind::invalid_params);
  auto answer = list_meetings(reader.db(), *query);
  if (!answer) return err(std::move(answer.error()));
  return std::move(*answer);
}

method::Result get_meeting_method(store::Reader& reader, const json& params) {
  const auto id = text_param(params, "id");
  if (!id) return err(method::ErrorKind::invalid_params);
  auto answer = get_meeting(reader.db(), *id);
  // The outer result has to be checked before the optional inside it is looked at; after both
  // checks the double dereference reaches the JSON.
  if (!answer) return err(std::move(answer.error()));
  if (!*answer) return err(method::ErrorKind::not_found);
  return std::move(**answer);
}

method::Result read_lines_method(store::Reader& reader, const json& params) {
  ReadLines answer = read_lines(reader.db(), params, kReadLinesBudget);
  if (std::holds_alternative<NotFound>(answer)) return err(method::ErrorKind::not_found);
  if (std::holds_alternative<ParamError>(answer)) return err(method::ErrorKind::invalid_params);
  // With the other two alternatives ruled out, the variant can only hold the JSON, so std::get
  // does not throw. Moving it spares a copy of an answer that may be many megabytes.
  return std::move(std::get<json>(answer));
}

}  // namespace list
