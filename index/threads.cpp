#include "index/threads.h"

#include <unistd.h>

#include <cstdint>
#include <future>
#include <deque>
#include <memory>
#include <thread>

#include "index/list.h"
#include "index/protocol.h"
#include "index/search.h"
#include "index/writer.h"

namespace protocol {

namespace {

using method::ErrorKind;

// The answer of one query method, or why it failed.
void answer_request(state::Shared& shared, std::optional<store::Reader>& reader, std::uint64_t generation,
                    Jobs& jobs, const method::Table& methods, Query::Request& request) {
  auto row = methods.find(request.method);
  if (row == methods.end()) {
    shared.fail(request.id, ErrorKind::unknown_method);
    return;
  }
  if (!row->second.never_refused && (!reader || shared.lock()->state == state::Phase::unavailable)) {
    shared.fail(request.id, ErrorKind::unavailable);
    return;
  }
  method::Result result = row->second.handler(reader ? &*reader : nullptr, request.params);
  if (result) {
    shared.answer(request.id, std::move(*result));
    return;
  }
  if (const auto* kind = std::get_if<ErrorKind>(&result.error())) {
    shared.fail(request.id, *kind);
    return;
  }
  if (const sql::Error& error = std::get<sql::Error>(result.error()); !error.damaged()) {
    shared.fail(request.id, method::failure_kind(error));
    return;
  }
  // A damaged database: the first time, let the writer re-create it; when the writer already
  // repairs it, it takes this connection with `Query::Release`; after the one repair, give up.
  if (shared.damage(generation) == state::Damage::repair) {
    reader.reset();
    jobs.send(Job{Job::Repair{generation}});
  }
  shared.fail(request.id, ErrorKind::unavailable);
}

}  // namespace

method::Table query_methods(state::Shared& shared) {
  // One row per method.
  return {
      {"get_meeting", method::needs_database(list::get_meeting_method)},
      {"list_meetings", method::needs_database(list::list_meetings_method)},
      {"read_lines", method::needs_database(list::read_lines_method)},
      {"search", method::needs_database(search::search_method)},
      {"status",
       {.handler = [&shared](store::Reader* reader, const nlohmann::json&) -> method::Result {
          return shared.status(reader);
        },
        .never_refused = true}},
  };
}

void query_thread(state::Shared& shared, std::optional<store::Reader> reader, Queries& queries, Jobs& jobs,
                  const method::Table& methods, const ReadAhead& on_read_ahead) {
  std::deque<Query::Request> waiting;
  std::uint64_t generation = shared.lock()->generation;  // of the files the reader belongs to
  const GiveWay give_way = [&queries] { return queries.waiting(); };
  bool read_ahead_due = on_read_ahead != nullptr;
  for (;;) {
    if (read_ahead_due && reader && !queries.waiting()) read_ahead_due = !on_read_ahead(*reader, give_way);
    auto message = queries.receive();
    if (!message) break;
    if (auto* request = std::get_if<Query::Request>(&message->value)) {
      waiting.push_back(std::move(*request));
    } else if (auto* release = std::get_if<Query::Release>(&message->value)) {
      reader.reset();
      release->done.set_value();
    } else if (auto* install = std::get_if<Query::Install>(&message->value)) {
      reader = std::move(install->reader);
      generation = install->generation;
    } else {
      read_ahead_due = on_read_ahead != nullptr;  // Query::ReadAhead
    }

    while (!waiting.empty()) {
      // Without a connection requests wait for one, unless the index is unavailable for good.
      if (!reader && shared.lock()->state != state::Phase::unavailable) break;
      Query::Request request = std::move(waiting.front());
      waiting.pop_front();
      answer_request(shared, reader, generation, jobs, methods, request);
    }
  }
}

int run(const args::Args& args) {
  auto opened = store::Store::open(args.index);
  auto shared = std::make_shared<state::Shared>(
      args.index, opened ? std::optional(opened->second) : std::nullopt, STDOUT_FILENO);
  auto jobs = std::make_shared<Jobs>();
  auto queries = std::make_shared<QueryQueues>();

  std::optional<store::Reader> reader;
  std::optional<store::Reader> status_reader;
  if (!opened) {
    state::log("index unavailable");
  } else {
    state::log("start opened=" + std::string(store::opened_name(opened->second)));
    auto read = opened->first.reader(store::Store::Helper::one);
    auto status_read = read ? opened->first.reader() : std::move(read);
    if (read && status_read) {
      reader = std::move(*read);
      status_reader = std::move(*status_read);
    } else {
      auto locked = shared->lock();
      locked->state = state::Phase::unavailable;
      locked->progress.reset();
    }
    std::thread([store = std::make_shared<store::Store>(std::move(opened->first)), events = args.events, shared,
                 jobs, queries] { writer::run(*store, events, *shared, *jobs, *queries); })
        .detach();
  }
  auto methods = std::make_shared<const method::Table>(query_methods(*shared));
  const auto start_thread = [&](std::optional<store::Reader> connection, Queries& queue, ReadAhead on_read_ahead) {
    return std::thread([connection = std::make_shared<std::optional<store::Reader>>(std::move(connection)), shared, jobs,
                        queries, &queue, methods, on_read_ahead] {
      query_thread(*shared, std::move(*connection), queue, *jobs, *methods, on_read_ahead);
    });
  };
  std::thread searches = start_thread(std::move(reader), queries->searches, search::prepare);
  std::thread status = start_thread(std::move(status_reader), queries->status, nullptr);

  LineReader lines(STDIN_FILENO);
  while (auto line = lines.next()) {
    Checked checked = check_line(*line, *methods);
    if (auto* refuse = std::get_if<Refuse>(&checked)) {
      shared->fail(refuse->id, refuse->kind);
    } else if (auto* request = std::get_if<Request>(&checked)) {
      dispatch(std::move(*request), *shared, *jobs, *queries);
    }
  }
  shared->end_input();
  // Every request read before the input ended gets its answer: the query threads answer what was
  // asked of them, and the writer ends the job it runs before it takes the end from its queue.
  queries->close();
  searches.join();
  status.join();
  // Then a clean end: the next start needs no check of the whole file (see check.h). The clean-up
  // after a finished job stops for it.
  if (opened) {
    std::promise<void> ended;
    auto recorded = ended.get_future();
    if (jobs->send(Job{Job::End{std::move(ended)}})) recorded.wait();
  }
  return 0;
}

}  // namespace protocol
