#pragma once

#include "capture/ai/state.h"
#include "capture/keychain/keychain.h"
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// `zemly_account_get`: the hosted account's server and this computer's key, for starting a meeting
// through the hosted service.
namespace zemly_account {

struct AccountForStart {
  std::string server;
  std::string key;
  // {"server", "key"}.
  nlohmann::ordered_json to_json() const;
};

// Blocks on the keychain: run it on the blocking pool.
common::Result<AccountForStart> account_for_start(std::string_view window, const ai::AiState::VendorOrError& vendor,
                                                  keychain::SecretStore& store);

}  // namespace zemly_account
