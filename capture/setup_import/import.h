#pragma once

#include "capture/setup_import/picked.h"
#include "common/result.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {
class AiState;
}
namespace login {
class LoginState;
}

// `setup_check` and `setup_save`: the guards, the preview and the save of picked setup files into
// the application-data folder, after which the AI forgets its `ai.json`, the sign-in is set up again
// from the new files and the calendar takes the new OAuth clients.
namespace setup_import {

// What an import works with: the sign-in (its record, keychain gate, host with the data folder and
// the keychain), the AI state, whether a meeting runs, and the other reader of `oauth-clients.json`
// (the calendar), told when a pair was saved so that it takes the new clients at once. The calendar
// belongs to the company that connected it: before any file of another company's setup (or of a
// hosted account) is written, `drop_calendar` disconnects it and removes its saved connection,
// waiting for the keyring until the stop flag is set; its failure text refuses the import.
struct Services {
  login::LoginState& login;
  ai::AiState& ai;
  std::function<bool()> busy;
  std::function<void()> clients_saved = [] {};
  std::function<std::optional<std::string>(const std::atomic<bool>& stop)> drop_calendar =
      [](const std::atomic<bool>&) -> std::optional<std::string> { return std::nullopt; };
};

common::Result<Preview> setup_check(Services services, std::string_view window, const std::vector<SetupFile>& files);

// Blocks on the disk and the keychain: run it on the blocking pool.
common::Result<void> save_blocking(Services services, std::string_view window, const std::vector<SetupFile>& files);

}  // namespace setup_import
