#pragma once

#include "capture/login/broker.h"

#include <cstdint>
#include <optional>
#include <string>

namespace login {
class LoginState;
}

namespace login::access {

// The storage slot's scope.
inline constexpr char kStorageScope[] = "offline_access https://storage.azure.com/.default";

// A token of the slot for the signed-in user: from the cache while more than 300 s remain (never
// with `fresh`), else refreshed with the saved refresh token, one refresh at a time.
StorageAnswer token_with(LoginState& state, Slot slot, bool fresh);

// The refusal text of a transient storage-token failure that is really a refusal of the scope.
std::optional<std::string> storage_refusal(const std::string& text);
// The Microsoft Entra code in the text ("AADSTS" and its digits), else its first line (120 characters at most).
std::string entra_code(const std::string& text);

// The service refused a token of this session for good: the sign-in needs renewing.
void needs_sign_in(LoginState& state, const std::string& email, std::uint64_t session, const std::string& reason);

// The application's broker, over the sign-in state.
class AppBroker : public Broker {
 public:
  explicit AppBroker(LoginState& state) : state_(state) {}
  AiAnswer access_token(bool fresh) override;
  StorageAnswer storage_token(bool force) override;
  void mark_needs_sign_in(const Issued& issued, const std::string& reason) override;

 private:
  LoginState& state_;
};

}  // namespace login::access
