#pragma once

// The shared ground of live transcription: the two sides of a meeting and the "ai:live" event that
// reports on them, the sinks the owner reaches the outside through (events, trace lines), the
// bounded per-side parcel queues between the audio command and the owner, the channel between a
// running owner and its handle, and the live slot that holds the one running transcription.

#include "capture/ai/error.h"
#include "capture/ai/live/live_io.h"

#include "common/result.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai::live {

// One side of a meeting: the user's microphone or the computer's sound.
enum class Leg { You = 0, Them = 1 };
std::string_view name(Leg leg);
// The leg named exactly "you" or "them".
std::optional<Leg> leg_named(std::string_view text);
inline std::size_t index(Leg leg) { return static_cast<std::size_t>(leg); }

// The payload of "ai:live".
struct LiveEvent {
  enum class Kind { Interim, Final, Degraded, Recovered, Closed };
  Leg leg = Leg::You;
  Kind kind = Kind::Interim;
  std::string text;  // "" for Recovered and Closed
  bool operator==(const LiveEvent&) const = default;
  // {"leg","kind","text"} in this order.
  std::string json() const;
};
std::string_view name(LiveEvent::Kind kind);

// Where the owner's events go; failures are the sink's own business.
class Emit {
 public:
  virtual ~Emit() = default;
  virtual void emit(const LiveEvent& event) = 0;
};

// Takes one diagnostic line.
using Tracer = std::function<void(const std::string& line)>;
// Writes "live text: <line>\n" to standard error in one write.
Tracer stderr_tracer();

// 100 ms of one side's sound: 1600 signed 16-bit samples at 16 kHz.
using Parcel = std::vector<std::int16_t>;

// First in, first out. It takes what a page held up for a minute hands over at once (kCapacity
// parcels); a parcel that arrives when it is full drops the oldest first, so the producer never
// waits. While no session takes the sound, the owner keeps only the newest kHold of it. What is
// dropped is counted, so that the loss can be told with its cause.
class ParcelQueue {
 public:
  static constexpr std::size_t kCapacity = 650;
  static constexpr std::size_t kHold = 100;  // 10 s
  void push(Parcel parcel);
  std::optional<Parcel> pop();
  // Drops the oldest parcels beyond `keep`; the samples dropped.
  std::size_t trim(std::size_t keep);
  // The samples a full queue dropped since the last call.
  std::size_t take_overflowed();

 private:
  std::mutex mutex_;
  std::deque<Parcel> parcels_;
  std::size_t overflowed_ = 0;
};
using ParcelQueues = std::array<ParcelQueue, 2>;  // indexed by leg

using Control = live_io::Control;

// What one transcribed side missed: the seconds of its sound that never reached the transcript
// because its connection was gone (what was held beyond 10 s while no session took it, what still
// waited when it ended, and what went out on a session that never answered for it), the seconds a
// full parcel queue dropped when more came at once than it holds (a page held up), and how many
// captions came late (10 s or more after the commit that asked for them) and the longest wait.
struct SideTally {
  Leg leg = Leg::You;
  double not_transcribed_seconds = 0;
  std::uint32_t late_captions = 0;
  double longest_late_seconds = 0;
  double held_up_seconds = 0;
  bool operator==(const SideTally&) const = default;
};
// One per transcribed side, in side order.
using NotTranscribed = std::vector<SideTally>;

// How long a stop waits for the owner before it goes on without it.
inline constexpr std::chrono::milliseconds kStopLimit{std::chrono::seconds(5)};

// The command side of a running transcription. Dropping it tells the owner to stop.
class LiveHandle {
 public:
  LiveHandle(std::shared_ptr<ParcelQueues> queues, std::shared_ptr<live_io::EventQueue> inbox,
             std::future<NotTranscribed> ended, std::array<bool, 2> enabled);
  LiveHandle(LiveHandle&&) noexcept = default;
  LiveHandle& operator=(LiveHandle&&) noexcept = default;
  ~LiveHandle();

  bool enabled(Leg leg) const { return enabled_[index(leg)]; }
  // Queues the parcel and wakes the owner.
  void push(Leg leg, Parcel parcel);
  // Ignored once the owner has ended.
  void control(Control::Kind kind);
  // Sends like control, for listeners that may outlive the handle.
  std::function<void(Control::Kind)> controller() const;
  // Sends Stop, then waits until the owner ends or `limit` passes; what it could not transcribe, none
  // when it had not ended (or told it already).
  std::optional<NotTranscribed> stop(std::chrono::milliseconds limit = kStopLimit);

 private:
  std::shared_ptr<ParcelQueues> queues_;
  std::shared_ptr<live_io::EventQueue> inbox_;
  std::future<NotTranscribed> ended_;
  std::array<bool, 2> enabled_{};
};

// The owner's half: the same queues and inbox, and the end signal (fired, or dropped, as it ends).
struct OwnerEnd {
  std::shared_ptr<ParcelQueues> queues;
  std::shared_ptr<live_io::EventQueue> inbox;
  std::promise<NotTranscribed> ended;
};

// Both halves, with the legs that are transcribed enabled (both parcel queues exist regardless).
std::pair<LiveHandle, OwnerEnd> channel(std::span<const Leg> legs);

// A running transcription as the slot keeps it, with the action that removes its "login:status"
// listener.
struct Active {
  LiveHandle handle;
  std::function<void()> unlisten;
  // Unlistens first, then stops the owner.
  std::optional<NotTranscribed> stop();
};

// The one running transcription of the application. Starts and stops run one at a time; audio only
// takes the slot's mutex briefly and is refused while a start or stop is under way.
class LiveSlot {
 public:
  using Open = std::function<common::Result<Active, AiError>()>;

  // Stops the running transcription (also when `open` then fails), runs `open` and keeps its
  // Active; answers open's error unchanged.
  common::Result<void, AiError> start(const Open& open);
  // Stops the running transcription and waits for its owner; nothing to do when none runs. What the
  // stopped one could not transcribe, when it ended in time.
  std::optional<NotTranscribed> stop();
  // Hands one parcel to the running transcription; the error's text when it cannot take it.
  common::Result<void> push(Leg leg, Parcel parcel);

 private:
  std::optional<Active> take();

  std::mutex turn_;  // held across a whole start or stop
  std::mutex mutex_;
  std::optional<Active> active_;
};

}  // namespace ai::live
