#pragma once

// The owner of one live transcription: one thread that keeps a state machine per side, feeds it
// audio, vendor messages, connection results and a one-second tick, and carries out its actions:
// it sends audio, commit and clear frames without ever waiting on a socket, closes and reopens
// sessions, schedules reconnects and tells the UI what happens. It talks to other threads only
// through its inbox and the parcel queues, and ends after a stop once every side's session is closed.

#include "capture/ai/live/live_io.h"
#include "capture/ai/live/live_slot.h"
#include "capture/ai/live/live_socket.h"
#include "capture/ai/live/live_vendor.h"
#include "capture/login/access.h"

#include <memory>
#include <string>
#include <vector>

namespace ai::live_owner {

using TimePoint = live_socket::Clock::time_point;

// The owner's time and its waits; tests put a clock in that only moves when they say.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Waits until the inbox holds something, is woken, or the clock reaches `deadline`; takes it all.
  virtual live_io::EventQueue::Batch wait(const std::shared_ptr<live_io::EventQueue>& inbox, TimePoint deadline) = 0;
};

class SteadyClock : public Clock {
 public:
  TimePoint now() const override { return live_socket::Clock::now(); }
  live_io::EventQueue::Batch wait(const std::shared_ptr<live_io::EventQueue>& inbox, TimePoint deadline) override {
    return inbox->wait(deadline);
  }
};

struct LegRequest {
  live::Leg leg = live::Leg::You;
  std::string lang;
};

struct Setup {
  live_vendor::Vendor vendor;
  std::shared_ptr<live_socket::Dial> dial;
  std::shared_ptr<login::access::Broker> tokens;
  std::vector<LegRequest> legs;  // in request order
  std::shared_ptr<live::Emit> emit;
  live::Tracer trace;
  std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  live_io::Limits io_limits{};
};

// Starts the owner's thread over `end`, adopting one opened session per leg (in leg order).
void spawn(Setup setup, live::OwnerEnd end, std::vector<live_socket::Opened> opened);

}  // namespace ai::live_owner
