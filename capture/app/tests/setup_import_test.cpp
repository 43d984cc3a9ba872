// A setup import through the real command table, with the application's sign-in and calendar.

#include "capture/app/commands.h"
#include "capture/router/router.h"
#include "capture/router/runtime.h"

#include "capture/ai/state.h"
#include "capture/calendar/app_host.h"
#include "capture/calendar/state.h"
#include "capture/config/config.h"
#include "capture/login/app_host.h"
#include "capture/login/state.h"
#include "capture/shell/state.h"
#include "testing/support/temp_dir.h"

#include <gtest/gtest.h>

#include "webshell/app.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace app::commands {
namespace {

using nlohmann::json;

// Sets up the application's states as commands expect to find them, over a data folder of its own.
// The members are declared in the order they depend on each other: app_ comes from application_,
// and router_ takes both app_ and runtime_.
class SetupImportApp : public ::testing::Test {
 protected:
  SetupImportApp() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    // Copied at once, since the pointer from getenv may no longer be valid after the setenv below.
    if (data_home) data_home_ = data_home;
    // Has to come before the application's data folder is worked out, so that a folder taken from
    // this variable lies in the temporary one.
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    auto config = std::make_shared<config::AppConfig>();
    config->folders.app_data = config::app_data_folder(app_).value();
    app_.manage(config);
    app_.manage(std::make_shared<shell::ShellState>());
    app_.manage(std::make_shared<calendar::CalendarState>(std::make_shared<calendar::AppHost>(app_)));
    app_.manage(std::make_shared<login::LoginState>(std::make_shared<login::AppHost>(app_)));
    app_.manage(std::make_shared<ai::AiState>());
  }

  // Puts the variable back for later tests in the same process. A variable that was not set is
  // removed rather than left empty, as the two are different states.
  ~SetupImportApp() override {
    if (data_home_) {
      setenv("XDG_DATA_HOME", data_home_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  // The command's one answer, from whichever thread runs it.
  webshell::Response call(const char* command, const json& body) {
    webshell::Request request;
    request.command = command;
    request.body = body.dump();
    request.window = "main";
    // Shared with the callback, which may still run after the wait below has given up.
    auto answer = std::make_shared<std::promise<webshell::Response>>();
    auto answered = answer->get_future();
    router_.handle(std::move(request), [answer](webshell::Response response) { answer->set_value(std::move(response)); });
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      return webshell::Error{"no answer"};
    }
    return answered.get();
  }

  std::optional<std::string> data_home_;
  zemly::testing::TempDir data_{"zemly-import-app"};
  webshell::Application application_;
  webshell::App app_ = application_.app();
  router::runtime::Runtime runtime_;
  router::Router router_{commands::table(), router::Context{app_, &runtime_}};
};

TEST_F(SetupImportApp, TheCalendarTakesTheImportedClientsAtOnce) {
  // Each file is a name with its content as text, so the JSON inside is a string and not a nested
  // object.
  const json files = {
      {{"name", "ai.json"}, {"text", R"({"vendor":"google","google":{"project":"p1"},"signIn":{"domain":"acme.com"}})"}},
      {{"name", "oauth-clients.json"}, {"text", R"({"google":{"clientId":"gid","clientSecret":"gs"}})"}},
  };
  // Establishes that Google is not configured at first; without this the later check could pass
  // with no import at all.
  const auto before = std::get<nlohmann::ordered_json>(call("calendar_status_get", json::object()));
  ASSERT_EQ(before["providers"][0]["configured"], false);

  const auto saved = call("setup_save", {{"files", files}});
  // The message after << is evaluated only when the assertion fails, which is when the response
  // holds an Error to read.
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(saved)) << std::get<webshell::Error>(saved).value.dump();
  // Asked of the same running application, so the imported client must have reached the calendar's
  // state without a restart.
  const auto google = std::get<nlohmann::ordered_json>(call("calendar_status_get", json::object()))["providers"][0];
  EXPECT_EQ(google["configured"], true);
  EXPECT_NE(google["status"], "unavailable");
}

}  // namespace
}  // namespace app::commands
