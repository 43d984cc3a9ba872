#pragma once

// The messages between the index program's threads: jobs for the writer thread, and requests and
// connection hand-overs for the query thread.

#include <future>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "index/channel.h"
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

}  // namespace protocol
