#pragma once

#include <string>

namespace login::status {

// The sign-in state as the UI and the AI see it.
struct Status {
  enum class Kind {
    Unavailable,  // no company sign-in setup
    SignedOut,
    Loading,      // the saved sign-in is being read
    SigningIn,    // a browser sign-in runs
    SignedIn,     // name and email are set
    NeedsSignIn,  // email and reason are set: the sign-in must be renewed
    SigningOut,   // the saved sign-in is being removed; name and email stay set until it is gone
    Locked,       // the keyring stayed locked at start: a saved sign-in may be there, unread
  };
  Kind kind = Kind::Unavailable;
  std::string name;
  std::string email;
  std::string reason;

  bool operator==(const Status&) const = default;
};

}  // namespace login::status
