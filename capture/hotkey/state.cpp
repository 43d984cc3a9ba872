/*
 * Keeps at most one key registration, guarded by a mutex, and turns the outcome of a request into
 * JSON.
 */
#include "capture/hotkey/state.h"

#include <utility>

namespace hotkey::state {

nlohmann::json HotkeyStatus::to_json() const {
  switch (kind) {
    case Kind::Registered:
      return {{"state", "registered"}, {"key", key}};
    case Kind::Refused:
      return {{"state", "refused"}, {"key", key}};
    case Kind::Unsupported:
      break;
  }
  return {{"state", "unsupported"}};
}

HotkeyStatus HotkeyState::register_key(Registrar* registrar, const KeySpec& key, Press press) {
  if (registrar == nullptr) return {HotkeyStatus::Kind::Unsupported, ""};
  std::lock_guard lock(mutex_);
  // The registration in force keeps its first callback; the press passed to this call is dropped.
  if (held_) return {HotkeyStatus::Kind::Registered, key.label};
  held_ = registrar->register_key(key, std::move(press));
  return {held_ ? HotkeyStatus::Kind::Registered : HotkeyStatus::Kind::Refused, key.label};
}

bool HotkeyState::unregister() {
  std::unique_ptr<Held> released;
  {
    std::lock_guard lock(mutex_);
    // The move leaves held_ null, so a second unregister answers false and a later register_key
    // asks the registrar again.
    released = std::move(held_);
  }
  const bool had_one = released != nullptr;
  released.reset();  // ends the registration outside the lock
  return had_one;
}

}  // namespace hotkey::state
