/*
 * Checks the path from incoming audio to the thread that owns a live transcription: the parcel
 * queue's limits, the JSON of an event, the slot that runs one transcription at a time and the
 * handle that stops it. The slot tests hand in an open step that makes a channel, keeps its queues
 * for inspection and gives the other end to a fake owner thread. Test thread and owner write to
 * one log, and the order of its entries shows that a running transcription has ended before the
 * next one opens.
 */
#include "capture/ai/live/live_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ai::live {
namespace {

using namespace std::chrono_literals;

// The first value left in the queue, and the parcels it holds.
std::pair<std::int16_t, std::size_t> left(ParcelQueue& queue) {
  // Popping empties the queue, so this can be asked once per queue; an empty one gives {0, 0}.
  std::optional<Parcel> first = queue.pop();
  if (!first) return {0, 0};
  std::size_t count = 1;
  while (queue.pop()) ++count;
  return {first->front(), count};
}

TEST(ParcelQueue, KeepsAMinuteOfABurstAndDropsTheOldestBeyondIt) {
  ParcelQueue queue;
  // Two more than fit, numbered from 1, so the first sample of a parcel tells which push it came
  // from.
  const auto pushed = static_cast<std::int16_t>(ParcelQueue::kCapacity + 2);
  for (std::int16_t i = 1; i <= pushed; ++i) queue.push(Parcel(1600, i));
  EXPECT_GE(ParcelQueue::kCapacity, 600u);  // a page held up 60 s hands over 600 parcels of a side at once
  // Parcels 1 and 2 fell out, 2 * 1600 = 3200 samples. Taking the count resets it, so the next
  // call gives 0.
  EXPECT_EQ(queue.take_overflowed(), 2u * 1600);
  EXPECT_EQ(queue.take_overflowed(), 0u);
  EXPECT_EQ(left(queue), (std::pair<std::int16_t, std::size_t>{3, ParcelQueue::kCapacity}));
}

TEST(ParcelQueue, TrimKeepsTheNewestAndCountsTheRest) {
  ParcelQueue queue;
  for (std::int16_t i = 1; i <= 105; ++i) queue.push(Parcel(1600, i));
  // 105 parcels trimmed to 100 lose the five oldest, 8000 samples, and parcel 6 becomes the first.
  // Trimmed samples are returned here and do not count as overflow.
  EXPECT_EQ(queue.trim(ParcelQueue::kHold), 5u * 1600);
  EXPECT_EQ(queue.trim(ParcelQueue::kHold), 0u);
  EXPECT_EQ(queue.take_overflowed(), 0u);
  EXPECT_EQ(left(queue), (std::pair<std::int16_t, std::size_t>{6, 100}));
}

TEST(LiveEvent, KeepsItsKeysInOrderAndAnEmptyText) {
  EXPECT_EQ((LiveEvent{Leg::Them, LiveEvent::Kind::Recovered, ""}.json()), R"({"leg":"them","kind":"recovered","text":""})");
  // The umlaut and the sharp s stay as UTF-8; just the quotes are escaped.
  EXPECT_EQ((LiveEvent{Leg::You, LiveEvent::Kind::Final, "Grüße \"x\""}.json()),
            R"({"leg":"you","kind":"final","text":"Grüße \"x\""})");
}

// Stands in for an owner: ends when it is told to stop, and says so in `log`.
struct FakeOwner {
  std::thread thread;
  FakeOwner(OwnerEnd end, std::string name, std::shared_ptr<std::vector<std::string>> log) {
    thread = std::thread([end = std::move(end), name = std::move(name), log]() mutable {
      for (;;) {
        // The 10 s bound a single wait; when they pass without a Stop, the loop waits again.
        for (live_io::Ev& event : end.inbox->wait(live_socket::Clock::now() + 10s).events) {
          auto* control = std::get_if<live_io::Control>(&event);
          if (control != nullptr && control->kind == Control::Kind::Stop) {
            // Logged before the end is signalled, so a stop that waited for the signal finds this
            // entry in place.
            log->push_back(name + " ended");
            end.ended.set_value({});
            return;
          }
        }
      }
    });
  }
  ~FakeOwner() { thread.join(); }
};

class SlotTest : public ::testing::Test {
 protected:
  // An open step that starts a fake owner for `legs`.
  LiveSlot::Open opening(std::string name, std::vector<Leg> legs) {
    return [this, name, legs]() -> common::Result<Active, AiError> {
      log_->push_back(name + " opens");
      auto [handle, end] = channel(legs);
      // The queues are copied out first, because the next line moves `end` into the owner's
      // thread.
      ends_.push_back(end.queues);
      owners_.push_back(std::make_unique<FakeOwner>(std::move(end), name, log_));
      return Active{std::move(handle), [this, name] { log_->push_back(name + " unlistened"); }};
    };
  }

  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::vector<std::shared_ptr<ParcelQueues>> ends_;
  std::vector<std::unique_ptr<FakeOwner>> owners_;  // joined after the slot went, which stops them
  // Declared last and so destroyed first, while the log its callbacks write to still exists.
  LiveSlot slot_;
};

TEST_F(SlotTest, AudioGoesOnlyToTheSidesOfTheRunningTranscription) {
  EXPECT_EQ(slot_.push(Leg::You, Parcel(1600)).error(), "Live text is not running");
  ASSERT_TRUE(slot_.start(opening("first", {Leg::Them})));
  EXPECT_EQ(slot_.push(Leg::You, Parcel(1600)).error(), "That side is not being transcribed");
  EXPECT_TRUE(slot_.push(Leg::Them, Parcel(1600, 7)));
  EXPECT_EQ((*ends_[0])[index(Leg::Them)].pop(), Parcel(1600, 7));
  EXPECT_FALSE((*ends_[0])[index(Leg::You)].pop());

  slot_.stop();
  for (Leg leg : {Leg::You, Leg::Them}) EXPECT_EQ(slot_.push(leg, Parcel(1600)).error(), "Live text is not running");
  // The listener goes before the owner is told to stop, and stop() returns after the owner's end.
  EXPECT_EQ(*log_, (std::vector<std::string>{"first opens", "first unlistened", "first ended"}));
  slot_.stop();  // nothing runs: returns at once
}

TEST_F(SlotTest, AStartEndsTheRunningOneFirstAlsoWhenItFails) {
  ASSERT_TRUE(slot_.start(opening("first", {Leg::You})));
  ASSERT_TRUE(slot_.start(opening("second", {Leg::You, Leg::Them})));
  auto failed = slot_.start([this]() -> common::Result<Active, AiError> {
    log_->push_back("third fails");
    return common::err(AiError{AiError::Message{"no"}});
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no");
  EXPECT_EQ(slot_.push(Leg::You, Parcel(1600)).error(), "Live text is not running");
  // The second transcription is gone before the third open step runs, so a failed start leaves
  // nothing running.
  EXPECT_EQ(*log_, (std::vector<std::string>{"first opens", "first unlistened", "first ended", "second opens",
                                             "second unlistened", "second ended", "third fails"}));
}

TEST(LiveHandle, AStopWaitsForTheOwnerOnlySoLong) {
  auto [handle, end] = channel(std::vector<Leg>{Leg::You});
  // Giving up after 50 ms does not use up the handle: once the end is signalled, a second stop
  // succeeds.
  EXPECT_FALSE(handle.stop(50ms));  // the owner never ends
  end.ended.set_value({});
  EXPECT_TRUE(handle.stop(50ms));
}

}  // namespace
}  // namespace ai::live
