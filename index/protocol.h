#pragma once

// The index program's protocol layer: JSON-RPC 2.0 request lines on standard input, answers and
// notifications on standard output. The main thread reads and checks lines; "scan" and "rebuild"
// go to the writer thread through the job queue, every other method to the query thread (the only
// user of the read connection) through the query queue.

#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "index/args.h"
#include "index/channel.h"
#include "index/result.h"
#include "index/state.h"
#include "index/store.h"

namespace protocol {

// Work for the writer thread.
struct Job {
  struct Scan {
    nlohmann::json id;
  };
  struct Rebuild {
    nlohmann::json id;
  };
  // Sent by the query thread after it met a damaged database.
  struct Repair {};
  std::variant<Scan, Rebuild, Repair> value;
};

// Messages for the query thread.
struct Query {
  struct Request {
    nlohmann::json id;
    std::string method;
    nlohmann::json params;  // always an object
  };
  // Close the read connection, then acknowledge.
  struct Release {
    std::promise<void> done;
  };
  // Take this read connection (or none) in place of the one held.
  struct Install {
    std::optional<store::Reader> reader;
  };
  std::variant<Request, Release, Install> value;
};

using Jobs = channel::Channel<Job>;
using Queries = channel::Channel<Query>;

// How a query method fails: with an error kind (bad parameters, nothing of that name), or with the
// database error it met. A damaged database starts the one repair of the run; a method that must
// not start it answers `internal` instead of the database error.
using MethodError = std::variant<state::ErrorKind, store::SqlError>;
using MethodResult = result::Result<nlohmann::json, MethodError>;
using Method = std::function<MethodResult(store::Reader& reader, const nlohmann::json& params)>;
using Methods = std::map<std::string, Method, std::less<>>;

// The query thread's methods that need the database: every one but "status".
const Methods& query_methods();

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
  state::ErrorKind kind;
  nlohmann::json id;
};
struct Request {
  nlohmann::json id;
  std::string method;
  nlohmann::json params;
};
using Checked = std::variant<Skip, Refuse, Request>;

// The JSON-RPC checks, in order, of one request line.
Checked check_line(const Line& line, const Methods& methods);

// Hands a checked request to the writer (scan, rebuild) or the query thread (the rest).
void dispatch(Request request, state::Shared& shared, Jobs& jobs, Queries& queries);

// The query thread's body: answers requests in arrival order with the read connection it holds.
void query_thread(state::Shared& shared, std::optional<store::Reader> reader, Queries& queries, Jobs& jobs,
                  const Methods& methods);

// The program: opens the store, starts the threads and reads standard input until it ends.
int run(const args::Args& args);

}  // namespace protocol
