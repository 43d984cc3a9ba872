// The commands that only change a module's state, through the real command table and the real state
// registry of the shell (no event loop needed).

#include "capture/app/commands.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"

#include "capture/calendar/app_host.h"
#include "capture/calendar/state.h"
#include "capture/login/app_host.h"
#include "capture/login/state.h"
#include "capture/shell/state.h"
#include "capture/zemly_connect/state.h"

#include <gtest/gtest.h>

#include "webshell/app.h"

#include <memory>

namespace app::commands {
namespace {

using nlohmann::json;

// Sends commands through the router and then reads the shared state objects to see what changed.
// The constructor registers the states the handlers look up, and call passes one request in and
// hands its reply back. The tests compare the reply with the flags and sets held in those states,
// so a command that answers well but changes nothing still fails. GoogleTest builds a new fixture
// for each test, so nothing carries over between them.
class StateCommands : public ::testing::Test {
 protected:
  StateCommands() {
    app_.manage(std::make_shared<shell::ShellState>());
    app_.manage(std::make_shared<login::LoginState>(std::make_shared<login::AppHost>(app_)));
    app_.manage(std::make_shared<zemly_connect::ConnectState>());
    app_.manage(std::make_shared<calendar::CalendarState>(std::make_shared<calendar::AppHost>(app_)));
  }

  // The at-once commands answer before the router returns.
  webshell::Response call(const char* command, const char* body, const char* window = "panel") {
    webshell::Request request;
    request.command = command;
    request.body = body;
    request.window = window;
    std::optional<webshell::Response> answer;
    // The callback writes to a local by reference, so this helper suits only commands that reply
    // before handle returns.
    router_.handle(std::move(request), [&answer](webshell::Response response) { answer = std::move(response); });
    EXPECT_TRUE(answer.has_value()) << command << " did not answer at once";
    // A missing reply becomes an Error, so a caller's std::get throws instead of reading an empty
    // optional.
    return answer.value_or(webshell::Error{"no answer"});
  }

  // Declaration order matters: app_ comes from application_, and router_ takes app_ and the
  // address of runtime_.
  webshell::Application application_;
  webshell::App app_ = application_.app();
  router::runtime::Runtime runtime_;
  router::Router router_{commands::table(), router::Context{app_, &runtime_}};
};

TEST_F(StateCommands, SetBusyReplacesTheWholeSet) {
  const auto& busy = app_.state<shell::ShellState>();
  EXPECT_FALSE(busy.any_busy());

  // A name sent twice is stored once, and success answers null.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call("set_busy", R"({"modules":["capture","capture"]})")), nullptr);
  EXPECT_EQ(busy.busy_modules(), (std::vector<std::string>{"capture"}));

  call("set_busy", R"({"modules":["upload"]})");
  EXPECT_EQ(busy.busy_modules(), (std::vector<std::string>{"upload"}));

  call("set_busy", R"({"modules":[]})");
  EXPECT_FALSE(busy.any_busy());

  // A bad list changes nothing.
  call("set_busy", R"({"modules":["capture"]})");
  // A string in place of the list is refused, and the set stored by the call before it stays.
  EXPECT_TRUE(std::holds_alternative<webshell::Error>(call("set_busy", R"({"modules":"capture"})")));
  EXPECT_EQ(busy.busy_modules(), (std::vector<std::string>{"capture"}));
}

TEST_F(StateCommands, SetUnsavedReplacesItsSet) {
  const auto& shell = app_.state<shell::ShellState>();
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call("set_unsaved", R"({"modules":["capture"]})")), nullptr);
  EXPECT_TRUE(shell.any_unsaved());
  // The unsaved set is kept apart from the busy set.
  EXPECT_FALSE(shell.any_busy());
  EXPECT_TRUE(std::holds_alternative<webshell::Error>(call("set_unsaved", R"({"modules":"capture"})")));
  call("set_unsaved", R"({"modules":[]})");
  EXPECT_FALSE(shell.any_unsaved());
}

TEST_F(StateCommands, CancelCommandsSetTheirFlagFromAnyWindow) {
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call("login_cancel", "{}")), nullptr);
  EXPECT_TRUE(app_.state<login::LoginState>().cancel);

  // Sent from "detect" instead of the default "panel", to show that the window does not matter.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call("zemly_connect_cancel", "{}", "detect")), nullptr);
  EXPECT_TRUE(app_.state<zemly_connect::ConnectState>().cancel);
  EXPECT_FALSE(app_.state<zemly_connect::ConnectState>().connecting);
}

TEST_F(StateCommands, CalendarCancelNeedsTheGoogleProvider) {
  auto& flag = app_.state<calendar::CalendarState>().cancel;
  // Another provider, a missing one and null must be refused before the handler runs, because the
  // handler sets the flag without looking at the provider.
  for (const char* body : {R"({"provider":"microsoft"})", R"({})", R"({"provider":null})"}) {
    EXPECT_TRUE(std::holds_alternative<webshell::Error>(call("calendar_cancel_connect", body))) << body;
    EXPECT_FALSE(flag) << body;
  }
  EXPECT_EQ(std::get<nlohmann::ordered_json>(call("calendar_cancel_connect", R"({"provider":"google"})")), nullptr);
  EXPECT_TRUE(flag);
}

}  // namespace
}  // namespace app::commands
