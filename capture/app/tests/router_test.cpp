/*
 * Drives the router with the application's real command names, arguments and threading, but with
 * handlers that only echo what they were given. A request goes through send, which waits for the
 * answer and notes the thread it came from, so the tests can tell both what was answered and where
 * it ran. Name lookup, argument checks and handlers that throw are tested through the router
 * itself; the window restriction is tested by calling its check directly. The last test looks at
 * the runtime's blocking pool alone.
 */
#include "capture/router/router.h"

#include "capture/app/commands.h"
#include "capture/router/runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace router {
namespace {

using nlohmann::json;

struct Answer {
  webshell::Response response;
  std::string thread;  // name of the thread that answered
  bool on_caller = false;
};

// Linux limits a thread name to 16 bytes with its closing NUL, so the buffer holds any name;
// "zemly-blocking" takes 14 characters.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The defaults make a call without arguments from the main window, so a test spells out only what
// it is about.
webshell::Request request(std::string command, std::string body = "{}", std::string window = "main") {
  webshell::Request r;
  r.command = std::move(command);
  r.body = std::move(body);
  r.window = std::move(window);
  return r;
}

// Sends one request through the router and waits for its one answer.
Answer send(const Router& router, webshell::Request r) {
  // Shared with the callback, because send gives up after 10 seconds and an answer that comes
  // later must still find a live promise. Sharing also lets the callback be copied, which a
  // promise alone does not allow.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  const auto caller = std::this_thread::get_id();
  router.handle(std::move(r), [promise, caller](webshell::Response response) {
    // This runs on whichever thread answers, so both the name and the comparison with the caller
    // have to be taken here, not after the wait.
    promise->set_value(Answer{std::move(response), thread_name(), std::this_thread::get_id() == caller});
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    // An empty response is handed back so that the caller can go on to its own checks; the failure
    // is already recorded.
    return {};
  }
  return future.get();
}

// Every command of the real table with a handler that answers its own name and checked arguments.
std::vector<Command> echoing_table() {
  std::vector<Command> table = app::commands::table();
  for (Command& command : table) {
    // The answer is a JSON object, so a test that receives an Error knows that this handler did
    // not produce it.
    command.handler = [](Call call, webshell::Reply reply) {
      reply(json{{"ran", call.request.command}, {"window", call.request.window}});
    };
  }
  return table;
}

// The router's context points at runtime_, which is therefore declared first: it is built before
// the router and destroyed after it. The context has no application, which the echoing handlers do
// not need.
class RouterTest : public ::testing::Test {
 protected:
  runtime::Runtime runtime_;
  Router router_{echoing_table(), Context{std::nullopt, &runtime_}};
};

// The smallest body each command accepts.
std::string valid_body(const Command& command) {
  // Built from the argument list in the table, so a new command is covered without a change here.
  // For calendar_linked_event it gives {"atStart":true}, as prefer is optional.
  json body = json::object();
  for (const args::ArgSpec& spec : command.args) {
    switch (spec.type) {
      case args::ArgType::Bool: body[std::string(spec.name)] = true; break;
      case args::ArgType::Text: body[std::string(spec.name)] = "x"; break;
      case args::ArgType::TextList: body[std::string(spec.name)] = json::array(); break;
      case args::ArgType::AnyJson: body[std::string(spec.name)] = 1; break;
      case args::ArgType::Provider: body[std::string(spec.name)] = "google"; break;
      case args::ArgType::Origin: body[std::string(spec.name)] = "main"; break;
      case args::ArgType::SetupFiles: body[std::string(spec.name)] = json::array(); break;
      case args::ArgType::RequestObject:
      case args::ArgType::RequestValues: body[std::string(spec.name)] = json::object(); break;
      case args::ArgType::Channel: body[std::string(spec.name)] = 3; break;
      // Optional arguments add nothing to the body, which checks that each such command is
      // accepted without them.
      case args::ArgType::OptionalText:
      case args::ArgType::OptionalJson: break;
    }
  }
  return body.dump();
}

TEST_F(RouterTest, EveryCommandReachesItsHandlerOnTheThreadItRunsOn) {
  for (const Command& command : app::commands::table()) {
    SCOPED_TRACE(std::string(command.name));
    const Answer answer = send(router_, request(std::string(command.name), valid_body(command)));
    ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(answer.response));
    EXPECT_EQ(std::get<nlohmann::ordered_json>(answer.response)["ran"], command.name);
    // An at-once command has to answer on the thread that called handle. The others must leave it,
    // and the thread's name tells which pool took them.
    if (command.runs == Runs::AtOnce) {
      EXPECT_TRUE(answer.on_caller) << "an at-once command ran off the calling thread";
    } else {
      EXPECT_FALSE(answer.on_caller) << "a task ran on the calling thread";
      EXPECT_EQ(answer.thread, command.runs == Runs::Blocking ? "zemly-blocking" : "zemly-task");
    }
  }
}

TEST_F(RouterTest, NamesMatchExactlyOrAreNotFound) {
  // Near misses of a real name: other case, a space at either end, one letter fewer or more, and
  // another separator. None may be trimmed or folded into set_busy.
  for (const char* name : {"SET_BUSY", "Set_busy", "set_busy ", " set_busy", "set_bus", "set_busyy", "set-busy",
                           "", "fs|read_text_file"}) {
    SCOPED_TRACE(name);
    const webshell::Request r = request(name);
    // send takes its request by value, so r is still whole for the not_found text on which the
    // next check is based.
    const Answer answer = send(router_, r);
    ASSERT_TRUE(std::holds_alternative<webshell::Error>(answer.response));
    EXPECT_EQ(std::get<webshell::Error>(answer.response).value, webshell::not_found(r).value);
  }
  // A name with an embedded NUL is a different name.
  const webshell::Request nul = request(std::string("quit_app\0x", 10));
  // The length 10 counts the eight letters of quit_app, the NUL and the x. Without it the string
  // would end at the NUL and name the real command.
  EXPECT_TRUE(std::holds_alternative<webshell::Error>(send(router_, nul).response));
}

TEST_F(RouterTest, ArgumentFailuresAreAnsweredWithoutRunningTheHandler) {
  struct Case {
    const char* command;
    std::string body;
    bool raw;
    std::string failure;
  };
  // The messages are compared whole. They cover a missing key, a value outside the permitted ones,
  // a missing key beside an optional null, and raw bytes where a named value was needed.
  const Case cases[] = {
      {"main_restore", "{}", false,
       "invalid args `wasVisible` for command `main_restore`: command main_restore missing required key wasVisible"},
      {"calendar_cancel_connect", R"({"provider":"outlook"})", false,
       "invalid args `provider` for command `calendar_cancel_connect`: unknown variant \"outlook\", expected `google`"},
      {"calendar_linked_event", R"({"prefer":null})", false,
       "invalid args `atStart` for command `calendar_linked_event`: command calendar_linked_event missing required key "
       "atStart"},
      // The task path answers its argument failure from the task.
      {"screenshot_take", "\x89PNG", true,
       "invalid args `origin` for command `screenshot_take`: the call used a bytes payload where a value for the key "
       "`origin` was expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    webshell::Request r = request(c.command, c.body);
    r.raw = c.raw;
    const Answer answer = send(router_, r);
    ASSERT_TRUE(std::holds_alternative<webshell::Error>(answer.response));
    EXPECT_EQ(std::get<webshell::Error>(answer.response).value, c.failure);
  }
}

TEST_F(RouterTest, OptionalArgumentsMayBeLeftOutAndRawBodiesReachRawCommands) {
  // For an optional argument, a missing key and an explicit null are both accepted.
  for (const char* body : {R"({"atStart":true})", R"({"prefer":null,"atStart":true})"}) {
    const Answer answer = send(router_, request("calendar_linked_event", body));
    EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(answer.response)) << body;
  }
  EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(send(router_, request("index_list", "{}")).response));

  // These bytes are not JSON. The call passes because the body is marked raw and ai_live_audio
  // declares no arguments to read from it.
  webshell::Request audio = request("ai_live_audio", std::string(3200, '\x7f'));
  audio.raw = true;
  audio.headers["leg"] = "you";
  EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(send(router_, audio).response));
}

TEST(WindowRestriction, RestrictedCommandsRefuseEveryWindowButMain) {
  struct Case {
    Windows windows;
    json refusal;
  };
  // Three of the refusals are plain texts, while the index commands are refused with an object
  // that has a code and a message.
  const Case cases[] = {
      {Windows::MainForSetup, "Only the main window can import setup files"},
      {Windows::MainForConnect, "Only the main window can connect to the Zemly account"},
      {Windows::MainForAccount, "Only the main window can start a meeting"},
      {Windows::MainForIndex, json{{"code", -32009}, {"message", "wrong_window"}}},
  };
  for (const Case& c : cases) {
    // "Main" and "main " show that the window's label is compared exactly, and the empty label is
    // refused like a foreign one.
    for (const char* window : {"panel", "detect", "Main", "main ", ""}) {
      const Call call{{}, request("x", "{}", window), {}, c.windows};
      const auto refusal = refuse_other_window(call);
      ASSERT_TRUE(refusal.has_value()) << window;
      EXPECT_EQ(refusal->value, c.refusal);
    }
    EXPECT_FALSE(refuse_other_window(Call{{}, request("x"), {}, c.windows}).has_value());
  }
  EXPECT_FALSE(refuse_other_window(Call{{}, request("x", "{}", "panel"), {}, Windows::Any}).has_value());
}

TEST(Router, AHandlerThatThrowsAnswersAFailureAndTheRouterGoesOn) {
  runtime::Runtime runtime;
  const Handler throws = [](Call, webshell::Reply) { throw std::runtime_error("broken"); };
  const Handler answers_then_throws = [](Call, webshell::Reply reply) {
    reply(json("first"));
    throw std::runtime_error("late");
  };
  // A table of its own, with one throwing handler for each way of running and one that throws
  // after it has replied.
  const Router router({{"at_once", {}, Runs::AtOnce, Windows::Any, throws},
                       {"task", {}, Runs::Task, Windows::Any, throws},
                       {"answered", {}, Runs::AtOnce, Windows::Any, answers_then_throws}},
                      Context{std::nullopt, &runtime});
  // Each name comes twice, so the second round shows that neither the calling thread nor the task
  // pool was lost to the first exception.
  for (const char* name : {"at_once", "task", "at_once", "task"}) {
    const Answer answer = send(router, request(name));
    EXPECT_EQ(std::get<webshell::Error>(answer.response).value, "The command " + std::string(name) + " failed: broken");
  }
  // A plain counter captured by reference is enough, because an at-once handler has finished
  // before handle returns. The late exception must not add a second answer, so the count stays at
  // 1.
  int answers = 0;
  router.handle(request("answered"), [&answers](webshell::Response response) {
    ++answers;
    EXPECT_EQ(std::get<nlohmann::ordered_json>(response), "first");
  });
  EXPECT_EQ(answers, 1);
}

TEST(Runtime, BlockingWorkRunsOnItsOwnPool) {
  runtime::Runtime runtime;
  std::promise<std::string> named;
  runtime.spawn_blocking([&named] { named.set_value(thread_name()); });
  EXPECT_EQ(named.get_future().get(), "zemly-blocking");
}

}  // namespace
}  // namespace router
