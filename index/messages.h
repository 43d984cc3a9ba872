#pragma once

// The messages between the index program's threads: jobs for the writer thread, and requests and
// connection hand-overs for the query thread.

#include <cstdint>
#include <future>
#include <optional>
#include <string>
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
  std::variant<Scan, Rebuild, Repair, Checked> value;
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
  std::variant<Request, Release, Install> value;
};

using Jobs = channel::Channel<Job>;
using Queries = channel::Channel<Query>;

}  // namespace protocol
