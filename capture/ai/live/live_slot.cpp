/*
 * Carries sound, controls and the closing tally between the threads that use a transcription and
 * the owner's thread, and keeps the running transcription in a slot. A parcel goes from the slot
 * through its handle into its side's queue, and the owner is then woken. Starts and stops take
 * turn_ before mutex_, and let go of mutex_ before they wait for an owner.
 */
#include "capture/ai/live/live_slot.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace ai::live {

std::string_view name(Leg leg) { return leg == Leg::You ? "you" : "them"; }

std::optional<Leg> leg_named(std::string_view text) {
  if (text == "you") return Leg::You;
  if (text == "them") return Leg::Them;
  return std::nullopt;
}

std::string_view name(LiveEvent::Kind kind) {
  switch (kind) {
    case LiveEvent::Kind::Interim: return "interim";
    case LiveEvent::Kind::Final: return "final";
    case LiveEvent::Kind::Degraded: return "degraded";
    case LiveEvent::Kind::Recovered: return "recovered";
    case LiveEvent::Kind::Closed: return "closed";
  }
  return "";
}

// Bytes that are not valid UTF-8 become replacement characters; with the default handler dump
// would throw on them.
std::string LiveEvent::json() const {
  nlohmann::ordered_json payload{{"leg", name(leg)}, {"kind", name(kind)}, {"text", text}};
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Tracer stderr_tracer() {
  return [](const std::string& line) {
    std::string whole = "live text: " + line + "\n";
    // One write, so lines of two threads never interleave; a failed write has nowhere to go.
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, whole.data(), whole.size());
  };
}

void ParcelQueue::push(Parcel parcel) {
  std::lock_guard lock(mutex_);
  // With 650 parcels queued, the next push drops the oldest and adds its samples, 1600 for a full
  // parcel, to overflowed_.
  while (parcels_.size() >= kCapacity) {
    overflowed_ += parcels_.front().size();
    parcels_.pop_front();
  }
  parcels_.push_back(std::move(parcel));
}

// Leaves overflowed_ alone, so the two kinds of loss stay apart: with 130 full parcels and a keep
// of 100, it drops 30 and returns 48000, 3 s of sound.
std::size_t ParcelQueue::trim(std::size_t keep) {
  std::lock_guard lock(mutex_);
  std::size_t dropped = 0;
  while (parcels_.size() > keep) {
    dropped += parcels_.front().size();
    parcels_.pop_front();
  }
  return dropped;
}

std::size_t ParcelQueue::take_overflowed() {
  std::lock_guard lock(mutex_);
  return std::exchange(overflowed_, 0);
}

std::optional<Parcel> ParcelQueue::pop() {
  std::lock_guard lock(mutex_);
  if (parcels_.empty()) return std::nullopt;
  Parcel parcel = std::move(parcels_.front());
  parcels_.pop_front();
  return parcel;
}

LiveHandle::LiveHandle(std::shared_ptr<ParcelQueues> queues, std::shared_ptr<live_io::EventQueue> inbox,
                       std::future<NotTranscribed> ended, std::array<bool, 2> enabled)
    : queues_(std::move(queues)), inbox_(std::move(inbox)), ended_(std::move(ended)), enabled_(enabled) {}

// A handle that was moved from has a null inbox_, so it sends no Stop when it goes.
LiveHandle::~LiveHandle() {
  // A dropped handle is a closed control channel: the owner stops.
  if (inbox_) control(Control::Kind::Stop);
}

void LiveHandle::push(Leg leg, Parcel parcel) {
  (*queues_)[index(leg)].push(std::move(parcel));
  // Woken only after the parcel is queued, so the owner finds it there.
  inbox_->wake();
}

void LiveHandle::control(Control::Kind kind) { inbox_->send(Control{kind}); }

std::function<void(Control::Kind)> LiveHandle::controller() const {
  // The weak pointer lets a listener outlive the inbox without keeping it alive; a call after that
  // does nothing.
  return [inbox = std::weak_ptr<live_io::EventQueue>(inbox_)](Control::Kind kind) {
    if (auto alive = inbox.lock()) alive->send(Control{kind});
  };
}

std::optional<NotTranscribed> LiveHandle::stop(std::chrono::milliseconds limit) {
  control(Control::Kind::Stop);
  // A future already read is no longer valid, so a second stop returns at once. After a timeout it
  // stays valid, and a later stop can still get the tally.
  if (!ended_.valid() || ended_.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return ended_.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the owner went without its tally
  }
}

std::pair<LiveHandle, OwnerEnd> channel(std::span<const Leg> legs) {
  auto queues = std::make_shared<ParcelQueues>();
  auto inbox = std::make_shared<live_io::EventQueue>();
  std::promise<NotTranscribed> ended;
  std::array<bool, 2> enabled{};
  for (Leg leg : legs) enabled[index(leg)] = true;
  // Built from copies and the promise's future before the next line moves the originals into the
  // owner's half.
  LiveHandle handle(queues, inbox, ended.get_future(), enabled);
  return {std::move(handle), OwnerEnd{std::move(queues), std::move(inbox), std::move(ended)}};
}

std::optional<NotTranscribed> Active::stop() {
  // Cleared before it runs, so a second stop does not unlisten twice.
  if (unlisten) std::exchange(unlisten, nullptr)();
  return handle.stop();
}

std::optional<Active> LiveSlot::take() {
  std::lock_guard lock(mutex_);
  // Moving out of an optional leaves it engaged; the exchange empties it, so push cannot meet a
  // moved-from handle.
  return std::exchange(active_, std::nullopt);
}

common::Result<void, AiError> LiveSlot::start(const Open& open) {
  std::lock_guard turn(turn_);
  // The slot is empty from here until open succeeds, so push is refused rather than blocked while
  // the old owner ends, which may take up to kStopLimit.
  if (std::optional<Active> old = take()) old->stop();
  common::Result<Active, AiError> opened = open();
  if (!opened) return common::err(std::move(opened).error());
  std::optional<Active> other;
  {
    std::lock_guard lock(mutex_);
    other = std::exchange(active_, std::move(*opened));
  }
  if (other) other->stop();
  return {};
}

std::optional<NotTranscribed> LiveSlot::stop() {
  std::lock_guard turn(turn_);
  if (std::optional<Active> old = take()) return old->stop();
  return std::nullopt;
}

common::Result<void> LiveSlot::push(Leg leg, Parcel parcel) {
  // Held through the handle's push, so a stop cannot take the handle away midway.
  std::lock_guard lock(mutex_);
  if (!active_) return common::err("Live text is not running");
  if (!active_->handle.enabled(leg)) return common::err("That side is not being transcribed");
  active_->handle.push(leg, std::move(parcel));
  return {};
}

}  // namespace ai::live
