#pragma once

// The index program's protocol layer: JSON-RPC 2.0 request lines on standard input, read and
// checked by the main thread; "scan" and "rebuild" go to the writer thread through the job queue,
// every other method to the query thread (the only user of the read connection) through the query
// queue. Answers, errors and notifications are written by `state::Shared`.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "index/messages.h"
#include "index/method.h"
#include "index/state.h"

namespace protocol {

// The longest request line, without its line feed and one carriage return.
inline constexpr std::size_t kMaxLine = 65536;

struct Line {
  std::string bytes;  // without the line feed; empty when oversized
  bool oversized = false;
};

// Gathers lines from a file descriptor; an oversized line is never buffered whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or nothing at the end of input or on a read error. A last line without a
  // line feed is still a line.
  std::optional<Line> next();

 private:
  int fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// What the main thread does with a line.
struct Skip {};
struct Refuse {
  method::ErrorKind kind;
  state::Id id;
};
struct Request {
  state::Id id;
  std::string method;
  nlohmann::json params;
};
using Checked = std::variant<Skip, Refuse, Request>;

// The JSON-RPC checks, in order, of one request line.
Checked check_line(const Line& line, const method::Table& methods);

// Hands a checked request to the writer (scan, rebuild) or the query threads (the rest).
void dispatch(Request request, state::Shared& shared, Jobs& jobs, QueryQueues& queries);

}  // namespace protocol
