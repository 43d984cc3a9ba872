#pragma once

#include <string>

// The storage token as storage sync needs it from the sign-in subsystem.
namespace meeting_storage {

struct AccessToken {
  std::string bearer;
  std::string email;  // the signed-in user it was issued for: the first path segment of every blob
};

// Why no token is given, in the three kinds storage sync tells apart.
struct AccessDenied {
  enum class Kind {
    Refused,  // the identity service refused the storage token; `reason` says why
    Offline,  // the identity service could not be reached or failed for now
    Other,    // not signed in, the sign-in must be renewed, or not a Microsoft sign-in
  };
  Kind kind = Kind::Other;
  std::string reason;
};

}  // namespace meeting_storage
