#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

// The global screenshot hot-key: one fixed key combination, held while a capture runs. The rules here
// are independent of the window system; a Registrar does the system's part.
namespace hotkey::state {

// The key as the window system knows it.
struct KeySpec {
  std::string label;        // what the UI shows
  std::uint32_t keysym;     // X keysym of the key
  std::uint32_t modifiers;  // X modifier mask
};

// Shift+Super+2: the keysym of "2" with ShiftMask and Mod4Mask (the Super key's usual modifier).
inline const KeySpec kScreenshotKey{"Shift+Super+2", 0x32, 0x01 | 0x40};

// The answer of `hotkey_register`.
struct HotkeyStatus {
  enum class Kind { Registered, Refused, Unsupported };
  Kind kind;
  std::string key;  // the label; empty for Unsupported

  nlohmann::json to_json() const;
  bool operator==(const HotkeyStatus&) const = default;
};

// Called once per key press, on the main thread.
using Press = std::function<void()>;

// A registration in force; destroying it ends the registration and drops its press callback.
class Held {
 public:
  virtual ~Held() = default;
};

class Registrar {
 public:
  virtual ~Registrar() = default;
  // Registers the key; nothing when the system refuses it, in which case nothing stays behind.
  virtual std::unique_ptr<Held> register_key(const KeySpec& key, Press press) = 0;
};

// The managed state: the one registration in force, if any.
class HotkeyState {
 public:
  // Registers the key unless it is held already. No registrar (a display without global keys):
  // unsupported.
  HotkeyStatus register_key(Registrar* registrar, const KeySpec& key, Press press);
  // Ends the registration in force; answers whether there was one.
  bool unregister();

 private:
  std::mutex mutex_;
  std::unique_ptr<Held> held_;
};

}  // namespace hotkey::state
