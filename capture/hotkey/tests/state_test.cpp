/*
 * Runs HotkeyState against a fake registrar, with no window system involved. The fake counts
 * attempts and live registrations and keeps the last accepted callback, so a test can fire a press
 * itself and see whether a registration was really ended.
 */
#include "capture/hotkey/state.h"

#include <gtest/gtest.h>

namespace hotkey::state {
namespace {

// Hands out registrations while `accept` is set and counts the ones alive.
class FakeRegistrar : public Registrar {
 public:
  bool accept = true;
  int registrations = 0;
  int alive = 0;
  Press last_press;

  std::unique_ptr<Held> register_key(const KeySpec&, Press press) override {
    // Counted before the refusal, so refused attempts are included.
    ++registrations;
    if (!accept) return nullptr;
    last_press = std::move(press);
    return std::make_unique<FakeHeld>(*this);
  }

 private:
  struct FakeHeld : Held {
    // The count follows the object's lifetime: it falls only when the state destroys what it was
    // handed.
    explicit FakeHeld(FakeRegistrar& r) : registrar(r) { ++registrar.alive; }
    ~FakeHeld() override { --registrar.alive; }
    FakeRegistrar& registrar;
  };
};

const HotkeyStatus kRegistered{HotkeyStatus::Kind::Registered, "Shift+Super+2"};
const HotkeyStatus kRefused{HotkeyStatus::Kind::Refused, "Shift+Super+2"};

TEST(HotkeyStatus, JsonShapes) {
  EXPECT_EQ(kRegistered.to_json(), nlohmann::json::parse(R"({"state":"registered","key":"Shift+Super+2"})"));
  EXPECT_EQ(kRefused.to_json(), nlohmann::json::parse(R"({"state":"refused","key":"Shift+Super+2"})"));
  EXPECT_EQ((HotkeyStatus{HotkeyStatus::Kind::Unsupported, ""}.to_json()), nlohmann::json::parse(R"({"state":"unsupported"})"));
}

TEST(HotkeyState, RegisteringTwiceKeepsOneRegistration) {
  FakeRegistrar registrar;  // outlives the state and the registration it holds
  HotkeyState state;
  int presses = 0;
  EXPECT_EQ(state.register_key(&registrar, kScreenshotKey, [&] { ++presses; }), kRegistered);
  // The second callback adds 100 rather than 1, so a presses value of 1 below proves that the
  // first callback is still the one in force.
  EXPECT_EQ(state.register_key(&registrar, kScreenshotKey, [&] { presses += 100; }), kRegistered);
  EXPECT_EQ(registrar.registrations, 1);
  EXPECT_EQ(registrar.alive, 1);
  registrar.last_press();
  EXPECT_EQ(presses, 1);

  EXPECT_TRUE(state.unregister());
  EXPECT_EQ(registrar.alive, 0);
  EXPECT_FALSE(state.unregister());
}

TEST(HotkeyState, RefusedLeavesNothingAndCanBeRetried) {
  FakeRegistrar registrar;  // outlives the state and the registration it holds
  HotkeyState state;
  registrar.accept = false;
  EXPECT_EQ(state.register_key(&registrar, kScreenshotKey, [] {}), kRefused);
  // A refusal stores a null registration, so there is nothing to end.
  EXPECT_FALSE(state.unregister());

  registrar.accept = true;
  EXPECT_EQ(state.register_key(&registrar, kScreenshotKey, [] {}), kRegistered);
  // One refused and one accepted attempt: a refusal does not stop the next call from reaching the
  // registrar.
  EXPECT_EQ(registrar.registrations, 2);
}

TEST(HotkeyState, NoRegistrarIsUnsupported) {
  HotkeyState state;
  // The null registrar is answered before anything is stored, so the JSON carries no key and the
  // unregister below finds nothing.
  EXPECT_EQ(state.register_key(nullptr, kScreenshotKey, [] {}).to_json(), nlohmann::json::parse(R"({"state":"unsupported"})"));
  EXPECT_FALSE(state.unregister());
}

}  // namespace
}  // namespace hotkey::state
