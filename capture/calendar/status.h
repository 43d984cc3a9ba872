#pragma once

#include <string>

namespace calendar::status {

// The connection state of one provider.
struct Status {
  enum class Kind { Unavailable, Disconnected, Connecting, Connected, NeedsReconnect };
  Kind kind = Kind::Unavailable;
  std::string account;  // Connected and NeedsReconnect: the id of the user's primary calendar
  std::string reason;   // NeedsReconnect
  bool operator==(const Status&) const = default;
};

// "unavailable", "disconnected", "connecting", "connected" or "needsReconnect".
const char* word_of(Status::Kind kind);

}  // namespace calendar::status
