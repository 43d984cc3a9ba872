#pragma once

// What opening a vendor's live session gives, and the limits of its steps (the same for both
// vendors; tests shorten them).

#include "capture/ai/error.h"
#include "capture/ai/live/live_socket.h"

#include <chrono>
#include <variant>

namespace ai::live_open {

struct Limits {
  std::chrono::milliseconds dial{std::chrono::seconds(10)};
  std::chrono::milliseconds send{std::chrono::seconds(10)};   // sending the set-up frame
  std::chrono::milliseconds reply{std::chrono::seconds(10)};  // waiting for its answer, in total
};

// A socket whose set-up is complete, or the user's error.
using Opening = std::variant<live_socket::Opened, AiError>;

}  // namespace ai::live_open
