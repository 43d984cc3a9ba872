#pragma once

#include <string>

namespace calendar::status {

// The connection state of one provider.
struct Status {
  enum class Kind {
    Unavailable,
    Disconnected,
    Connecting,
    Connected,
    NeedsReconnect,
    Disconnecting,  // the saved connection is being removed; the account stays set until it is gone
  };
  Kind kind = Kind::Unavailable;
  std::string account;  // Connected, NeedsReconnect and Disconnecting: the id of the user's primary calendar
  std::string reason;   // NeedsReconnect
  bool operator==(const Status&) const = default;
};

// "unavailable", "disconnected", "connecting", "connected", "needsReconnect" or "disconnecting".
const char* word_of(Status::Kind kind);

}  // namespace calendar::status
