/*
 * Turns webview commands into requests to the index program and its progress notifications into a
 * window event. A forwarding command goes from the handler built in the table through `run` to
 * `call`, which checks window, supervisor and params before it blocks in the supervisor's request;
 * the answer comes back through `respond` as a result or an error object. Notifications go the
 * other way, on the supervisor's output thread: `forward_notice` rebuilds the payload from checked
 * counts and `notice_to_main` emits it. Settings commands skip this path and call the settings
 * module.
 */
#include "capture/index/commands.h"

#include "capture/index/settings.h"
#include "capture/index/state.h"

#include <chrono>
#include <exception>

namespace capture::index::commands {
namespace {

using namespace std::chrono_literals;
using types::IndexMethod;

// nlohmann stores a parsed 5 as unsigned but a number built from a signed C++ integer as signed,
// so both forms pass; -1, 5.0 and "5" do not.
bool is_count(const nlohmann::json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// An empty optional and a JSON null differ here: null is a value but not an object, so it is
// refused for each method, and a caller that means "none" has to pass an empty optional.
bool params_fit(IndexMethod method, const std::optional<nlohmann::json>& params) {
  switch (method) {
    case IndexMethod::Status:
    case IndexMethod::Scan:
    case IndexMethod::Rebuild:
      return !params;
    case IndexMethod::ListMeetings:
      return !params || params->is_object();
    case IndexMethod::Search:
    case IndexMethod::GetMeeting:
    case IndexMethod::ReadLines:
      return params && params->is_object();
  }
  return false;
}

}  // namespace

webshell::Response respond(reader::Answer answer) {
  if (!answer) return webshell::Error{types::to_json(answer.error())};
  return std::move(answer).value();
}

// The window is checked first, so a call from another window gets the same refusal whatever the
// supervisor's state or the params.
reader::Answer call(const std::shared_ptr<supervisor::Supervisor>& supervisor, std::string_view window,
                    IndexMethod method, const std::optional<nlohmann::json>& params) {
  if (window != types::kMainWindow) return common::err(types::wrong_window());
  if (!supervisor) return common::err(types::restarting());
  if (!params_fit(method, params)) return common::err(types::invalid_params());
  // A scan works through every meeting folder: its wait counts from its last progress, so 300 s
  // without a word from it means the program is stuck. Everything else answers within moments.
  const auto timeout = method == IndexMethod::Scan ? child::Duration(300s) : child::Duration(5s);
  return supervisor->request(types::method_name(method), params, timeout);
}

webshell::Response run(webshell::App app, std::string_view window, IndexMethod method,
                       const std::optional<nlohmann::json>& params) {
  try {
    // Before start-up has filled IndexState the pointer is null, which `call` answers with
    // "restarting".
    return respond(call(app.state<IndexState>().get(), window, method, params));
  } catch (const std::exception&) {
    return webshell::Error{types::to_json(types::internal())};
  }
}

std::optional<nlohmann::json> forward_notice(std::string_view method, const nlohmann::json& params) {
  if (method != "progress" || !params.is_object()) return std::nullopt;
  const auto done = params.find("done");
  const auto total = params.find("total");
  // The order matters: the iterators are compared with end before they are read, and is_count
  // comes before the unsigned reads below, where -1 would turn into a huge number.
  if (done == params.end() || total == params.end() || !is_count(*done) || !is_count(*total)) return std::nullopt;
  if (done->get<std::uint64_t>() > total->get<std::uint64_t>()) return std::nullopt;
  // Built anew from the two counts, so other keys stay behind: {"done": 3, "total": 10, "x": 1}
  // goes out without "x", while 11 of 10 was dropped above.
  return nlohmann::json{{"done", *done}, {"total", *total}};
}

void notice_to_main(webshell::App app, std::string_view method, const nlohmann::json& params) {
  if (auto payload = forward_notice(method, params)) app.emit_to(types::kMainWindow, kProgressEvent, *payload);
}

namespace {

// A forwarding command. `params` is read as the command's argument spec has it: for index_list a null
// means none; for the others that take params it is passed on to be checked.
router::Handler forward(IndexMethod method) {
  return [method](router::Call c, webshell::Reply r) {
    std::optional<nlohmann::json> params;
    if (method == IndexMethod::ListMeetings) {
      // A null stays an empty optional, because params_fit accepts missing params for this method
      // but not a null.
      if (!c.args.value("params").is_null()) params = c.args.value("params");
    } else if (method != IndexMethod::Status && method != IndexMethod::Scan && method != IndexMethod::Rebuild) {
      // Here a null is kept as a value, so that params_fit refuses it with invalid_params.
      params = c.args.value("params");
    }
    r(run(*c.context.app, c.request.window, method, params));
  };
}

}  // namespace

// The handlers are marked blocking because they wait for the program: up to 5 s for most, and for
// a scan as long as progress keeps coming. Opening the folder is the one command that takes the
// reply along, since its answer comes after the handler has returned.
std::vector<router::Command> table() {
  using router::args::ArgType;
  using router::Call;
  constexpr auto blocking = router::Runs::Blocking;
  constexpr auto main_only = router::Windows::MainForIndex;
  return {
      {"index_status", {}, blocking, main_only, forward(IndexMethod::Status)},
      {"index_scan", {}, blocking, main_only, forward(IndexMethod::Scan)},
      {"index_rebuild", {}, blocking, main_only, forward(IndexMethod::Rebuild)},
      {"index_list", {{"params", ArgType::OptionalJson}}, blocking, main_only, forward(IndexMethod::ListMeetings)},
      {"index_search", {{"params", ArgType::AnyJson}}, blocking, main_only, forward(IndexMethod::Search)},
      {"index_meeting", {{"params", ArgType::AnyJson}}, blocking, main_only, forward(IndexMethod::GetMeeting)},
      {"index_lines", {{"params", ArgType::AnyJson}}, blocking, main_only, forward(IndexMethod::ReadLines)},
      {"index_settings_get", {}, blocking, main_only,
       [](Call c, webshell::Reply r) { r(settings::index_settings_get(*c.context.app, c.request.window)); }},
      {"index_settings_set", {{"enabled", ArgType::Bool}}, blocking, main_only,
       [](Call c, webshell::Reply r) {
         r(settings::index_settings_set(*c.context.app, c.request.window, c.args.flag("enabled")));
       }},
      {"index_open_folder", {}, blocking, main_only,
       [](Call c, webshell::Reply r) { settings::index_open_folder(*c.context.app, c.request.window, std::move(r)); }},
  };
}

}  // namespace capture::index::commands
