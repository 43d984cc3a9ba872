#pragma once

// The messages between the index program's threads: jobs for the writer thread, and requests and
// connection hand-overs for the query thread.

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "index/channel.h"
#include "index/state.h"
#include "index/store.h"

namespace protocol {

// Work for the writer thread.
struct Job {
  struct Scan {
    state::Id id;
  };
  struct Rebuild {
    state::Id id;
  };
  // Sent by the query thread after it met damage in the files of this generation.
  struct Repair {
    std::uint64_t generation = 0;
  };
  // The whole-file check of the files of this generation ended (see check.h).
  struct Checked {
    std::uint64_t generation = 0;
    bool damaged = false;
  };
  // The input has ended and the jobs asked for before have ended: record a clean end (unless the
  // index is unavailable), then acknowledge.
  struct End {
    std::promise<void> done;
  };
  std::variant<Scan, Rebuild, Repair, Checked, End> value;
};

// Messages for the query thread.
struct Query {
  struct Request {
    state::Id id;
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
    std::uint64_t generation = 0;  // of the files the reader was opened on
  };
  // The writer has committed what it does at start or ended a job: read ahead what requests on
  // the connection held will need, between the requests queued before and after.
  struct ReadAhead {};
  std::variant<Request, Release, Install, ReadAhead> value;
};

using Jobs = channel::Channel<Job>;
using Queries = channel::Channel<Query>;

// The queues of the two query threads. "status" has a thread and a read connection of its own: a
// search may take a while, and status must answer at once whatever runs. The other query methods
// share the other thread, answered in arrival order. Connection hand-overs go to both.
struct QueryQueues {
  Queries searches;
  Queries status;

  Queries& of(std::string_view method) { return method == "status" ? status : searches; }
  // Ends both threads once they have answered what was asked.
  void close() {
    searches.close();
    status.close();
  }
};

}  // namespace protocol
