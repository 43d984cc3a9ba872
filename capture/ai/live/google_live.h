#pragma once

// Opening a Google Live session: the dial, the refusals and the set-up handshake.

#include <string>
#include <string_view>

namespace ai::google::live {

// What a policy-violation close (1008) during the set-up says.
struct PolicyClass {
  enum class Kind {
    Scope,      // the token lacks a needed scope
    NotServed,  // the model is not available
    Denied,     // no permission
    Other,      // `code`: an upper-case status name from the reason, or empty
  };
  Kind kind = Kind::Other;
  std::string code;
  bool operator==(const PolicyClass&) const = default;
};
PolicyClass policy_class(std::string_view reason);

}  // namespace ai::google::live
