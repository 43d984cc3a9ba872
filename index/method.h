#pragma once

// The contract between the query thread and the methods it answers: how a method answers or
// fails, the protocol's error kinds, and the method table that the protocol checks names against.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "index/sql.h"
#include "index/store.h"

namespace method {

// The JSON-RPC errors of the index program; each one's name is its `message` on the wire.
enum class ErrorKind {
  parse_error,
  invalid_request,
  unknown_method,
  invalid_params,
  internal,
  request_too_large,
  events_unreadable,
  not_found,
  busy,
  unavailable,
  disk_full,
};

int error_code(ErrorKind kind);
std::string_view error_name(ErrorKind kind);

// What a database error other than damage is to the client: "disk_full" when the disk (or the
// file's size limit) left no room to write, so that the user can be told so; else "internal".
ErrorKind failure_kind(const sql::Error& error);

// How a method fails: with an error kind (bad parameters, nothing of that name), or with the
// database error it met. A damaged database starts the one repair of the run; a method that must
// not start it answers `internal` instead of the database error.
using Error = std::variant<ErrorKind, sql::Error>;
using Result = common::Result<nlohmann::json, Error>;

// A method of the query thread, given the read connection (null when there is none) and its
// params (always an object).
using Handler = std::function<Result(store::Reader* reader, const nlohmann::json& params)>;

struct Row {
  Handler handler;
  // Answered even without a read connection or while the index is unavailable; every other
  // method is refused then with "unavailable" and only ever sees a connection.
  bool never_refused = false;
};

using Table = std::map<std::string, Row, std::less<>>;

// The row of a method that needs the database.
Row needs_database(std::function<Result(store::Reader& reader, const nlohmann::json& params)> method);

}  // namespace method
