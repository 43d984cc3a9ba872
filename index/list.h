#pragma once

// The index's meeting list and detail: paging through meetings with filters and a sort order, one
// meeting with its people and text files, and a range of lines of one indexed text file. All of it
// reads the index tables only, never the meeting folders.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "index/method.h"
#include "common/result.h"
#include "index/store.h"

namespace list {

// A request parameter that cannot be used; the text names the fault (it is logged, never sent).
struct ParamError {
  std::string message;
};

template <class T>
using Params = common::Result<T, ParamError>;

// A JSON integer of 0 or more (a number with a fraction, even .0, is not whole).
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

// An SQL condition over the meetings table (alias m) and the values bound to its placeholders.
struct Clause {
  std::string sql;
  std::vector<std::variant<std::int64_t, std::string>> values;
};

// Binds the clause's values to the placeholders from `first` on; answers the next free index.
int bind_clause(sql::Stmt& stmt, const Clause& clause, int first);

// The meeting filters; an absent field does not filter.
struct Filters {
  std::optional<std::int64_t> from;  // ms since the epoch, inclusive
  std::optional<std::int64_t> to;    // ms since the epoch, exclusive
  std::optional<std::int64_t> min_length;
  std::optional<std::int64_t> max_length;
  std::optional<std::string> person;  // lower-cased
  std::optional<std::string> kind;
  std::optional<bool> has_photos;
  std::optional<bool> has_screenshots;

  static Params<Filters> from_value(const nlohmann::json& value);
  bool empty() const { return *this == Filters{}; }
  bool operator==(const Filters&) const = default;
  // Built from fixed fragments only; every user value is bound.
  Clause clause() const;
};

enum class Sort { date, length, images };
enum class Order { asc, desc };

struct ListQuery {
  Filters filters;
  std::int64_t offset = 0;
  std::uint32_t limit = 100;
  Sort sort = Sort::date;
  Order order = Order::desc;

  static Params<ListQuery> from_params(const nlohmann::json& params);
};

// {"meetings": [list rows], "total": meetings passing the filters}.
sql::Sql<nlohmann::json> list_meetings(sql::Db& db, const ListQuery& query);

// The list row of one meeting; a missing meeting is an error here.
sql::Sql<nlohmann::json> meeting_row(sql::Db& db, std::string_view id);

// One meeting with its people and indexed text files; nullopt when it is not in the index.
sql::Sql<std::optional<nlohmann::json>> get_meeting(sql::Db& db, std::string_view id);

// The meeting or file is not in the index (or could not be read).
struct NotFound {};

using ReadLines = std::variant<nlohmann::json, NotFound, ParamError>;

// Lines of one indexed text file, numbered as the passages number them, keeping the JSON form of
// the returned lines within `budget` bytes.
ReadLines read_lines(sql::Db& db, const nlohmann::json& params, std::size_t budget);

// The answer budget the program gives read_lines: it bounds the largest answer line.
inline constexpr std::size_t kReadLinesBudget = 16'711'680;

// The text of a string parameter; missing or not a string is an error.
Params<std::string> text_param(const nlohmann::json& params, std::string_view key);

// The query thread's methods "list_meetings", "get_meeting" and "read_lines": parameter faults
// are `invalid_params`, a meeting or file that is not in the index `not_found`.
method::Result list_meetings_method(store::Reader& reader, const nlohmann::json& params);
method::Result get_meeting_method(store::Reader& reader, const nlohmann::json& params);
method::Result read_lines_method(store::Reader& reader, const nlohmann::json& params);

}  // namespace list
