#include "capture/app/not_built.h"

namespace app::not_built {

using router::args::ArgType;
using router::Runs;
using router::Windows;
using router::unavailable;

// One line per command: name, JSON arguments in the order they are read, where it runs, which windows
// may call it.
std::vector<router::Command> table() {
  return {
      // Sign-in, access tokens, setup and account connect
      {"setup_check", {{"files", ArgType::SetupFiles}}, Runs::AtOnce, Windows::MainForSetup, unavailable},
      {"setup_save", {{"files", ArgType::SetupFiles}}, Runs::Task, Windows::MainForSetup, unavailable},
      {"zemly_connect", {}, Runs::Task, Windows::MainForConnect, unavailable},
      {"zemly_connect_status_get", {}, Runs::Task, Windows::MainForConnect, unavailable},
      {"zemly_disconnect", {}, Runs::Task, Windows::MainForConnect, unavailable},
      {"zemly_account_get", {}, Runs::Task, Windows::MainForAccount, unavailable},
  };
}

}  // namespace app::not_built
