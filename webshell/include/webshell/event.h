#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace webshell {

// An event on the bus, as native listeners see it.
struct Event {
  std::string_view name;
  std::string_view payload;                // JSON text exactly as sent; valid during the call only
  std::optional<std::string_view> target;  // the window it was sent to; none when sent to all
};

using ListenerId = std::uint64_t;
using Listener = std::function<void(const Event&)>;

}  // namespace webshell
