#pragma once

// The index program's threads: the main thread reading request lines, the writer thread (see
// writer.h) and two query threads, each the only user of its read connection: one answers
// "status", the other every other method of the method table in arrival order (a search of it
// reads through its reader's second connection too, on a thread of its own while it runs).

#include <functional>
#include <optional>

#include "index/args.h"
#include "index/messages.h"
#include "index/method.h"
#include "index/state.h"
#include "index/store.h"

namespace protocol {

// The query thread's methods: "status" (answered even without the database) and the methods that
// read the index.
method::Table query_methods(state::Shared& shared);

// Reads ahead, on a query thread's connection, what its requests will need: when the thread
// starts, and again when the writer asks (Query::ReadAhead), after its commits at start and after
// each job. Each commit of the writer makes the connection drop what it has read; what the read at
// start brought from a cold disk still stays in the system's file cache, for the next read.
// A request never waits for it: it is read only while no request waits, and it gives way (false,
// not done) as soon as `give_way` says that one came; it is read again after that request.
using GiveWay = std::function<bool()>;
using ReadAhead = std::function<bool(store::Reader&, const GiveWay& give_way)>;

// A query thread's body: answers requests in arrival order with the read connection it holds, and
// reads ahead between them.
void query_thread(state::Shared& shared, std::optional<store::Reader> reader, Queries& queries, Jobs& jobs,
                  const method::Table& methods, const ReadAhead& on_read_ahead = nullptr);

// The program: opens the store, starts the threads and reads standard input until it ends; it
// returns once every request read before the end has its answer, the job running then included.
int run(const args::Args& args);

}  // namespace protocol
