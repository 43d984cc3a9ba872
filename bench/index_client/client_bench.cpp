// Index client bench: the commands index_list, index_search and index_status through the application's
// command router (argument checks, the blocking pool, the window check, the supervisor's pipes) against
// the same requests written straight to a second zemly-index on its pipes, over one index. Both
// programs run side by side and the calls alternate, each side first every other time, so both see
// the same machine. Prints p50/p95 of each and the client's added cost. Only the web view's own IPC
// hop is left out.
//
//   zemly-index-client-bench --events DIR --index DIR/meetings.sqlite [--samples N]

#include "capture/index/commands.h"
#include "capture/index/process.h"
#include "capture/index/reader.h"
#include "capture/index/state.h"
#include "capture/index/supervisor.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"

#include "common/process.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using capture::index::reader::LineReader;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "index client bench: %s\n", message.c_str());
  std::exit(1);
}

// zemly-index on its own pipes, asked one request at a time.
class Direct {
 public:
  Direct(const std::string& events, const std::string& index) {
    using common::process::Stream;
    auto child = common::process::spawn(ZEMLY_INDEX_PROGRAM, {"--events", events, "--index", index},
                                        {Stream::Pipe, Stream::Pipe, Stream::Null});
    if (!child) fail("zemly-index did not start");
    child_ = std::move(child).value();
    answers_ = std::make_unique<LineReader>(std::move(child_.out));
  }
  ~Direct() {
    child_.in.reset();
    child_.wait();
  }
  json ask(const std::string& method, const json& params) {
    json request = {{"id", ++id_}, {"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) request["params"] = params;
    if (common::process::write_all(child_.in, request.dump() + "\n")) fail("write failed");
    for (;;) {
      auto line = answers_->read_line(1 << 26);
      if (!line) fail("zemly-index ended");
      json answer = json::parse(line->bytes);
      if (answer.contains("id") && answer["id"] == id_) return answer;
    }
  }

 private:
  common::process::Child child_;
  std::unique_ptr<LineReader> answers_;
  std::uint64_t id_ = 0;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

struct Series {
  std::vector<double> direct, client;
};

void report(const std::string& name, const Series& s) {
  const double d50 = percentile(s.direct, 0.5), d95 = percentile(s.direct, 0.95);
  const double c50 = percentile(s.client, 0.5), c95 = percentile(s.client, 0.95);
  std::printf("%-14s n=%-4zu direct p50 %8.2f ms p95 %8.2f ms | client p50 %8.2f ms p95 %8.2f ms | added p50 %+6.2f ms "
              "p95 %+6.2f ms | ratio p50 %.3fx p95 %.3fx\n",
              name.c_str(), s.direct.size(), d50, d95, c50, c95, c50 - d50, c95 - d95, c50 / d50, c95 / d95);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string events, index;
  std::size_t samples = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--events") events = argv[i + 1];
    else if (key == "--index") index = argv[i + 1];
    else if (key == "--samples") samples = std::stoul(argv[i + 1]);
    else fail("unknown option " + key);
  }
  if (events.empty() || index.empty() || samples == 0) {
    fail("usage: zemly-index-client-bench --events DIR --index DIR/meetings.sqlite [--samples N]");
  }

  Direct direct(events, index);
  webshell::Application application;
  const webshell::App app = application.app();
  app.manage(std::make_shared<capture::index::IndexState>());
  auto supervisor = std::make_shared<capture::index::supervisor::Supervisor>(
      capture::index::types::Launch{ZEMLY_INDEX_PROGRAM, events, index},
      std::make_unique<capture::index::process::ProcessSpawner>(),
      std::make_unique<capture::index::child::SystemClock>(), [](const std::string&) {},
      [](const std::string&, const json&) {});
  supervisor->begin(true);
  app.state<capture::index::IndexState>().set(supervisor);
  router::runtime::Runtime runtime;
  const router::Router router(capture::index::commands::table(), router::Context{app, &runtime});
  // A command as the main window sends it; waits for its answer.
  const auto client = [&](const std::string& method, const json& params) {
    static const std::map<std::string, std::string> kCommands = {
        {"list_meetings", "index_list"}, {"search", "index_search"}, {"status", "index_status"}};
    webshell::Request request;
    request.command = kCommands.at(method);
    request.body = params.is_null() ? "{}" : json{{"params", params}}.dump();
    request.window = "main";
    auto answered = std::make_shared<std::promise<webshell::Response>>();
    auto response = answered->get_future();
    router.handle(std::move(request), [answered](webshell::Response r) { answered->set_value(std::move(r)); });
    auto got = response.get();
    if (const auto* error = std::get_if<webshell::Error>(&got)) fail(method + " through the command: " + error->value.dump());
    return json(std::get<nlohmann::ordered_json>(got));
  };

  // Query words from the meetings' titles; both programs warm up on one of each request first.
  const json list = {{"limit", 500}};
  const json rows = direct.ask("list_meetings", list)["result"]["meetings"];
  client("list_meetings", list);
  std::printf("index client bench: %zu meetings listed (of %s)\n", rows.size(),
              direct.ask("status", nullptr)["result"]["meetings"].dump().c_str());
  std::vector<std::string> words;
  for (const auto& row : rows) {
    const std::string title = row["title"];
    const auto space = title.find(' ');
    words.push_back(title.substr(0, space));
    if (words.size() == samples) break;
  }
  if (words.empty()) fail("the index holds no meetings");

  // status costs the program almost nothing, so its figures show the client's own cost per call.
  Series listing, searching, status;
  for (std::size_t i = 0; i < samples; ++i) {
    const json query = {{"q", words[i % words.size()]}};
    struct Call {
      Series* series;
      const char* method;
      json params;
    };
    for (const Call& call :
         {Call{&listing, "list_meetings", list}, Call{&searching, "search", query}, Call{&status, "status", json()}}) {
      const auto time_direct = [&] {
        const auto start = Clock::now();
        direct.ask(call.method, call.params);
        call.series->direct.push_back(ms(Clock::now() - start));
      };
      const auto time_client = [&] {
        const auto start = Clock::now();
        client(call.method, call.params);
        call.series->client.push_back(ms(Clock::now() - start));
      };
      // Each side goes first every other time, so neither always follows the other's work.
      if (i % 2 == 0) {
        time_direct();
        time_client();
      } else {
        time_client();
        time_direct();
      }
    }
  }
  report("index_list", listing);
  report("index_search", searching);
  report("index_status", status);
  supervisor->stop();
  return 0;
}
