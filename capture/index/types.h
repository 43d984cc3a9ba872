#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The values the index client and its commands share: the error every index command fails with, the
// methods a command can ask the index program for, and the names of system error kinds.
namespace capture::index::types {

// The only window the index commands answer and the progress event goes to.
inline constexpr std::string_view kMainWindow = "main";

// The failure of an index command: the index program's JSON-RPC error passed on, or one of the
// client's own below.
struct IndexError {
  std::int64_t code = 0;
  std::string message;  // a short lower-case word
  std::optional<nlohmann::json> data;

  IndexError() = default;
  IndexError(std::int64_t code, std::string message) : code(code), message(std::move(message)) {}
  bool operator==(const IndexError&) const = default;
};

// {"code", "data" (only when present), "message"}: the keys in lexicographic order.
nlohmann::json to_json(const IndexError& error);

// What the index program is started with.
struct Launch {
  std::filesystem::path program;  // "zemly-index" beside the application's own executable
  std::filesystem::path events;   // the meetings' events folder
  std::filesystem::path index;    // the database, "meetings.sqlite" in the index folder
};

// The client's own errors.
IndexError request_too_large();
// A scan asked while another runs (the program's own word and code for it).
IndexError busy();
IndexError unavailable();
IndexError restarting();
IndexError timeout();
IndexError wrong_window();
IndexError off();
IndexError invalid_params();
IndexError internal();
// A database file that could not be removed: -32011 with {"file", "kind"}.
IndexError delete_error(std::string_view file, std::string_view kind);

// The methods a command can forward, by their wire names.
enum class IndexMethod { Status, Scan, Rebuild, ListMeetings, Search, GetMeeting, ReadLines };
std::string_view method_name(IndexMethod method);

// The bytes with every one that does not start a well-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The name of a system error's kind ("NotFound", "PermissionDenied", ...; "Uncategorized" for the
// rest), as the diagnostics and the delete error name it.
std::string_view kind_name(std::error_code error);

}  // namespace capture::index::types
