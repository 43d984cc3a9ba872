/*
 * Maps failures to the numbers and names of the wire protocol, and adapts methods that need a
 * connection to the common handler type. A database error is first reduced to a kind; both
 * switches must gain a case when a kind is added.
 */
#include "index/method.h"

#include <utility>

namespace method {

int error_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::parse_error: return -32700;
    case ErrorKind::invalid_request: return -32600;
    case ErrorKind::unknown_method: return -32601;
    case ErrorKind::invalid_params: return -32602;
    case ErrorKind::internal: return -32603;
    // From here on the codes lie in -32000 to -32099, which JSON-RPC 2.0 leaves to servers.
    case ErrorKind::request_too_large: return -32001;
    case ErrorKind::events_unreadable: return -32002;
    case ErrorKind::not_found: return -32003;
    case ErrorKind::busy: return -32004;
    case ErrorKind::unavailable: return -32005;
    case ErrorKind::disk_full: return -32012;
  }
  // Reached only by a value that is no enumerator.
  return -32603;
}

std::string_view error_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::parse_error: return "parse_error";
    case ErrorKind::invalid_request: return "invalid_request";
    case ErrorKind::unknown_method: return "unknown_method";
    case ErrorKind::invalid_params: return "invalid_params";
    case ErrorKind::internal: return "internal";
    case ErrorKind::request_too_large: return "request_too_large";
    case ErrorKind::events_unreadable: return "events_unreadable";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::busy: return "busy";
    case ErrorKind::unavailable: return "unavailable";
    case ErrorKind::disk_full: return "disk_full";
  }
  return "internal";
}

ErrorKind failure_kind(const sql::Error& error) {
  return error.primary() == SQLITE_FULL ? ErrorKind::disk_full : ErrorKind::internal;
}

Row needs_database(std::function<Result(store::Reader& reader, const nlohmann::json& params)> method) {
  // The reader is dereferenced unchecked: never_refused stays false so that the caller refuses the
  // request when there is no connection.
  return {.handler = [method = std::move(method)](store::Reader* reader, const nlohmann::json& params) {
            return method(*reader, params);
          },
          .never_refused = false};
}

}  // namespace method
