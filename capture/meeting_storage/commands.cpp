/*
 * Offers the storage sync commands to the router and connects them to the running application. A
 * call goes from the table to on_blocking_pool, which makes an AppHost for that one job, runs the
 * sync function with the shared StorageState and replies with its result. AppHost keeps nothing
 * but the app handle and asks the live states at each call, so its answers follow a sign-in or
 * sign-out that happens during a job.
 */
#include "capture/meeting_storage/commands.h"

#include "capture/meeting_storage/sync.h"

#include "capture/ai/state.h"
#include "capture/config/config.h"
#include "capture/router/runtime.h"
#include "capture/login/access.h"
#include "capture/login/state.h"

#include "webshell/app.h"
#include "webshell/ext/path.h"

namespace meeting_storage::commands {
namespace {

namespace fs = std::filesystem;

// Storage sync's view of the running application: the setup file through the AI state, the folders
// from the environment, the sign-in and the storage token through the sign-in state and its broker.
class AppHost final : public Host {
 public:
  explicit AppHost(webshell::App app) : app_(app) {}

  std::optional<ai::storage_config::MeetingStorage> setup() override {
    auto parsed = app_.state<ai::AiState>().file(app_);
    const auto* file = std::get_if<ai::config::AiFile>(&parsed);
    // A file that did not parse and one without storage both give std::nullopt, so the caller
    // cannot tell them apart.
    if (!file || !file->storage) return std::nullopt;
    return file->storage;
  }

  std::optional<fs::path> events() override {
    const auto folders = webshell::ext::path::folders(app_.info().id, webshell::ext::path::process_environment());
    if (!folders) return std::nullopt;
    return folders->documents / config::kMeetingsFolder / "events";
  }

  std::optional<fs::path> app_data() override { return config::app_data_folder(app_); }

  bool signed_in_with_microsoft() override {
    auto& login = app_.state<login::LoginState>();
    std::lock_guard lock(login.inner_mutex);
    const auto* setup = login.inner.login_setup();
    // Status and setup are read under one lock, so they belong to the same moment. The pointer is
    // checked because there may be no login setup.
    return login.inner.status.kind == login::status::Status::Kind::SignedIn && setup &&
           setup->provider == login::setup::LoginProvider::Microsoft;
  }

  std::uint64_t session() override {
    auto& login = app_.state<login::LoginState>();
    // session(), email() and signed_in_with_microsoft() each take the lock anew, so the sign-in
    // may change between two of these calls.
    std::lock_guard lock(login.inner_mutex);
    return login.inner.session;
  }

  std::optional<std::string> email() override {
    auto& login = app_.state<login::LoginState>();
    std::lock_guard lock(login.inner_mutex);
    if (login.inner.status.kind != login::status::Status::Kind::SignedIn) return std::nullopt;
    return login.inner.status.email;
  }

  // Translates the broker's answer: an issued token goes out with the email that came with it, a
  // refusal or an offline answer keeps its text, and the other denials become Other without one.
  common::Result<AccessToken, AccessDenied> token(bool force) override {
    login::access::AppBroker broker(app_.state<login::LoginState>());
    auto answer = broker.storage_token(force);
    if (auto* issued = std::get_if<login::access::Issued>(&answer)) {
      return AccessToken{std::move(issued->token), std::move(issued->email)};
    }
    auto& denied = std::get<login::access::Denied>(answer);
    switch (denied.kind) {
      case login::access::Denied::Kind::Refused:
        return common::err(AccessDenied{AccessDenied::Kind::Refused, std::move(denied.text)});
      case login::access::Denied::Kind::Offline:
        return common::err(AccessDenied{AccessDenied::Kind::Offline, std::move(denied.text)});
      default:  // signed out, not a Microsoft sign-in, or the sign-in must be renewed
        return common::err(AccessDenied{AccessDenied::Kind::Other, {}});
    }
  }

 private:
  webshell::App app_;
};

// Runs `work` on the blocking pool and answers its JSON.
template <class Work>
void on_blocking_pool(router::Call& call, webshell::Reply reply, Work work) {
  // The job may run after the command handler has returned, when `call` and its arguments are
  // gone. So the app handle is copied and the reply and the work are moved into the job; a
  // reference to `call` could dangle.
  call.context.runtime->spawn_blocking([app = *call.context.app, reply = std::move(reply), work = std::move(work)] {
    AppHost host(app);
    reply(nlohmann::ordered_json(work(app.state<StorageState>(), host)));
  });
}

}  // namespace

std::vector<router::Command> table() {
  using router::args::ArgType;
  using router::Call;
  using router::Runs;
  using router::Windows;
  return {
      {"storage_sync_status", {}, Runs::Task, Windows::Any,
       [](Call c, webshell::Reply r) { on_blocking_pool(c, std::move(r), storage_sync_status); }},
      {"storage_sync_folder", {{"folder", ArgType::Text}}, Runs::Task, Windows::Any,
       [](Call c, webshell::Reply r) {
         // The folder is taken out of the arguments now, so that the job owns its text; the sweep
         // does the same with `exclude`.
         on_blocking_pool(c, std::move(r), [folder = c.args.text("folder")](StorageState& state, Host& host) {
           return storage_sync_folder(state, host, folder);
         });
       }},
      {"storage_sync_sweep", {{"exclude", ArgType::OptionalText}}, Runs::Task, Windows::Any,
       [](Call c, webshell::Reply r) {
         on_blocking_pool(c, std::move(r), [exclude = c.args.optional_text("exclude")](StorageState& state, Host& host) {
           return storage_sync_sweep(state, host, exclude);
         });
       }},
  };
}

}  // namespace meeting_storage::commands
