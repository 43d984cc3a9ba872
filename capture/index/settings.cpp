/*
 * Reads and changes the indexing setting and opens the index folder. The command bodies fetch the
 * supervisor from IndexState and run inside `guarded`; the functions below them take the
 * supervisor, the saving and the opening as arguments. A change is saved to the store before the
 * supervisor is switched, and the reply describes the state found after that. Opening the folder
 * is the exception to the direct answer: its reply travels with the callback.
 */
#include "capture/index/settings.h"

#include "capture/index/state.h"

#include "webshell/ext/extensions.h"
#include "webshell/ext/opener.h"
#include "webshell/ext/store.h"

#include <chrono>
#include <exception>

namespace capture::index::settings {
namespace {

using namespace std::chrono_literals;
using supervisor::Supervisor;
using supervisor::SupervisorState;

constexpr const char* kSettingsKey = "settings";

// No value means the call may go on and the supervisor is not null; the callers dereference it
// relying on this.
std::optional<types::IndexError> check(const std::shared_ptr<Supervisor>& supervisor, std::string_view window) {
  if (window != types::kMainWindow) return types::wrong_window();
  if (!supervisor) return types::restarting();
  return std::nullopt;
}

// The settings as they stand; the size comes from a status request unless indexing is off, and any
// failure of that request leaves it unknown.
IndexSettings current(Supervisor& supervisor) {
  IndexSettings settings;
  // Enabled means "not switched off": a program that is restarting, unavailable or stopped still
  // counts as enabled, and its size is then unknown.
  settings.enabled = supervisor.state() != SupervisorState::Off;
  // A Linux path can hold any bytes but JSON text must be UTF-8, so this string is for display;
  // the code that opens the folder uses the path itself.
  settings.folder = types::valid_utf8(supervisor.launch().index.parent_path().native());
  if (settings.enabled) {
    // Blocks for up to 5 s when the program is running; in its other states the supervisor refuses
    // at once.
    const auto status = supervisor.request("status", std::nullopt, 5s);
    if (const auto* result = status ? &status.value() : nullptr; result && result->is_object()) {
      const auto bytes = result->find("bytes");
      if (bytes != result->end() && (bytes->is_number_unsigned() ||
                                     (bytes->is_number_integer() && bytes->get<std::int64_t>() >= 0))) {
        settings.bytes = bytes->get<std::uint64_t>();
      }
    }
  }
  return settings;
}

template <class T>
webshell::Response respond(const Outcome<T>& outcome, const std::function<nlohmann::ordered_json(const T&)>& value) {
  if (!outcome) return webshell::Error{types::to_json(outcome.error())};
  return value(outcome.value());
}

// The body's answer; "internal" when it fails by an exception.
webshell::Response guarded(const std::function<webshell::Response()>& body) {
  try {
    return body();
  } catch (const std::exception&) {
    return webshell::Error{types::to_json(types::internal())};
  }
}

std::shared_ptr<webshell::ext::store::Store> open_store(webshell::App app, std::string* error = nullptr) {
  auto store = app.state<webshell::ext::Extensions>().stores()->open(std::string(kStoreFile));
  if (!store) {
    if (error) *error = store.error();
    return nullptr;
  }
  return *store;
}

}  // namespace

nlohmann::ordered_json to_json(const IndexSettings& settings) {
  // An unknown size is written as null instead of leaving the key out, so the object has the same
  // three keys each time.
  return {{"enabled", settings.enabled},
          {"folder", settings.folder},
          {"bytes", settings.bytes ? nlohmann::ordered_json(*settings.bytes) : nlohmann::ordered_json()}};
}

// Each doubt is settled as "on": a store that does not open, a missing key or a value of the wrong
// type. Only a boolean false turns indexing off; the string "false" does not.
bool stored_enabled(webshell::App app) {
  const auto store = open_store(app);
  if (!store) return true;
  const auto settings = store->get(kSettingsKey);
  if (!settings || !settings->is_object()) return true;
  const auto enabled = settings->find("enabled");
  return enabled == settings->end() || !enabled->is_boolean() || enabled->get<bool>();
}

std::optional<std::string> save_enabled(webshell::App app, bool enabled) {
  std::string error;
  const auto store = open_store(app, &error);
  if (!store) return error;
  // Replaces the whole object under the key. `set` alone is not enough: the `save` that follows is
  // the step whose failure is reported.
  store->set(kSettingsKey, {{"enabled", enabled}});
  if (auto saved = store->save(); !saved) return saved.error();
  return std::nullopt;
}

Outcome<IndexSettings> settings_get(const std::shared_ptr<Supervisor>& supervisor, std::string_view window) {
  if (auto refused = check(supervisor, window)) return common::err(std::move(*refused));
  return current(*supervisor);
}

Outcome<IndexSettings> settings_set(const std::shared_ptr<Supervisor>& supervisor, std::string_view window,
                                    bool enabled, const Save& save) {
  if (auto refused = check(supervisor, window)) return common::err(std::move(*refused));
  // Held over saving, switching and reading back, so two changes at once run one after the other
  // and the saved value cannot end up opposite to the program's state.
  std::lock_guard switching(supervisor->toggle());
  // `save` returns error text, so a value here means failure, and the program has not been touched
  // yet.
  if (save(enabled)) return common::err(types::internal());  // the store's own text stays in the process
  if (enabled) {
    // Reports no error: a launch that fails is retried by the supervisor's restart rule.
    supervisor->switch_on();
  } else if (auto failed = supervisor->switch_off()) {
    return common::err(std::move(*failed));
  }
  // After a switch-off the state is Off, so this returns without a request and without a size.
  return current(*supervisor);
}

Outcome<std::filesystem::path> folder_to_open(const std::shared_ptr<Supervisor>& supervisor,
                                              std::string_view window) {
  if (auto refused = check(supervisor, window)) return common::err(std::move(*refused));
  return supervisor->launch().index.parent_path();
}

// `done` is called here only on failure; otherwise it is handed to `open`, which then has to call
// it. The folder is created because it may be missing, for instance after someone removed it by
// hand.
void prepare_and_open(const std::filesystem::path& folder, const Open& open, Done done) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return done(false);
  open(folder, std::move(done));
}

webshell::Response index_settings_get(webshell::App app, std::string_view window) {
  return guarded([&] { return respond<IndexSettings>(settings_get(app.state<IndexState>().get(), window), to_json); });
}

webshell::Response index_settings_set(webshell::App app, std::string_view window, bool enabled) {
  return guarded([&] {
    const Save save = [app](bool value) { return save_enabled(app, value); };
    return respond<IndexSettings>(settings_set(app.state<IndexState>().get(), window, enabled, save), to_json);
  });
}

void index_open_folder(webshell::App app, std::string_view window, webshell::Reply reply) {
  std::optional<std::filesystem::path> folder;
  // Only the lookup is guarded here. Success is signalled by `folder` being set; the null response
  // made in that case is not sent.
  const auto refused = guarded([&] {
    auto found = folder_to_open(app.state<IndexState>().get(), window);
    if (!found) return webshell::Response(webshell::Error{types::to_json(found.error())});
    folder = std::move(found).value();
    return webshell::Response(nlohmann::json());
  });
  if (!folder) return reply(refused);
  const Open open = [](const std::filesystem::path& path, Done done) {
    // The callback may run after this function has returned, so it owns `done`, and through it the
    // reply, instead of referring to locals.
    webshell::ext::opener::open_apart(path.string(), webshell::ext::opener::spawn_launcher(),
                                      [done = std::move(done)](common::Result<void> opened) { done(bool(opened)); });
  };
  prepare_and_open(*folder, open, [reply = std::move(reply)](bool opened) {
    reply(opened ? webshell::Response(nlohmann::json()) : webshell::Response(webshell::Error{types::to_json(types::internal())}));
  });
}

}  // namespace capture::index::settings
