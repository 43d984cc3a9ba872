/*
 * Runs a real Io over the in-memory Wire and checks both directions. Items pushed to the wire's
 * inbox must come out of the EventQueue as events tagged with side and session, and frames given
 * to try_send must reach the wire's sent list in order. Stalling the wire holds the write side
 * still, which lets the tests look at a full queue, a drop with frames waiting and a send that
 * times out.
 */
#include "capture/ai/live/live_io.h"

#include "capture/ai/live/azure_live_wire.h"
#include "fake_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <iterator>

namespace {

using namespace ai::live_io;
using namespace std::chrono_literals;
using ai::live_machine::End;
using ai::live_socket::Clock;
using ai::live_socket::testing::Wire;
namespace socket = ai::live_socket;

// The order of the members matters: io is built from wire and events, so both must be declared
// before it.
struct Session {
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
  Io io = Io::spawn(ai::azure::live_wire::parse, 1, 7, ai::live_socket::testing::fake_socket(wire), events,
                    Limits{50ms, 50ms});

  // Every event that arrives within `limit`.
  std::vector<Ev> events_within(std::chrono::milliseconds limit) {
    std::vector<Ev> all;
    auto deadline = Clock::now() + limit;
    // A wait may return early with only some of the events, so this loops until the deadline and
    // always takes the whole limit.
    while (Clock::now() < deadline) {
      auto batch = events->wait(deadline);
      all.insert(all.end(), std::make_move_iterator(batch.events.begin()), std::make_move_iterator(batch.events.end()));
    }
    return all;
  }

  // The next event, waiting up to 5 s; events that arrived together are handed out one by one.
  Ev next_event() {
    auto deadline = Clock::now() + 5s;
    while (taken.empty() && Clock::now() < deadline) {
      auto batch = events->wait(deadline);
      taken.insert(taken.end(), std::make_move_iterator(batch.events.begin()), std::make_move_iterator(batch.events.end()));
    }
    EXPECT_FALSE(taken.empty());
    // ASSERT macros need a void function, so an empty result is reported by EXPECT above and a
    // default Ev keeps front() off an empty deque.
    if (taken.empty()) return Ev{};
    Ev event = std::move(taken.front());
    taken.pop_front();
    return event;
  }
  // The rest of a batch that next_event has not handed out yet; it is used up before the queue is
  // waited on again.
  std::deque<Ev> taken;
};

TEST(LiveIo, CloseCodesEndCleanlyOrNot) {
  struct Case {
    std::optional<std::uint16_t> code;
    End end;
  };
  // Clean are a missing code, 1000, 1001 and 1005; 999 and 4000 show that codes outside the
  // standard range count as failures.
  for (auto [code, end] : {Case{std::nullopt, End::Clean}, Case{1000, End::Clean}, Case{1001, End::Clean},
                           Case{1005, End::Clean}, Case{1002, End::Failed}, Case{1006, End::Failed},
                           Case{1008, End::Failed}, Case{1011, End::Failed}, Case{999, End::Failed},
                           Case{4000, End::Failed}}) {
    EXPECT_EQ(end_of(socket::Close{code, ""}), end) << code.value_or(0);
  }
}

TEST(LiveIo, ReadThreadTurnsFramesIntoEventsAndEndsOnce) {
  struct Case {
    socket::Inbound last;
    End end;
  };
  for (const Case& c : {Case{socket::Close{1011, "x"}, End::Failed}, Case{socket::Close{1000, ""}, End::Clean},
                        Case{socket::Gone{}, End::Clean}, Case{socket::Broken{}, End::Failed}}) {
    // A session ends only once, so each way of ending gets a new one.
    Session session;
    // The spaces around "hi" must be gone in the event.
    session.wire->push(socket::Text{R"({"type":"conversation.item.input_audio_transcription.completed","transcript":" hi "})"});
    // A frame that does not parse must arrive as Other and leave the session running.
    session.wire->push(socket::Text{"not json"});
    session.wire->push(c.last);
    // Queued behind the end, so it must bring no event; the 30 ms wait below checks that.
    session.wire->push(socket::Text{"after the end"});
    Ev first = session.next_event();
    ASSERT_TRUE(std::holds_alternative<Message>(first));
    EXPECT_EQ(std::get<Message>(first).side, 1u);
    EXPECT_EQ(std::get<Message>(first).session, 7u);
    EXPECT_EQ(std::get<Message>(first).incoming, (Incoming{Incoming::Kind::Final, "hi"}));
    Ev second = session.next_event();
    ASSERT_TRUE(std::holds_alternative<Message>(second));
    EXPECT_EQ(std::get<Message>(second).incoming.kind, Incoming::Kind::Other);
    Ev third = session.next_event();
    ASSERT_TRUE(std::holds_alternative<Ended>(third));
    EXPECT_EQ(std::get<Ended>(third).end, c.end);
    EXPECT_TRUE(session.events_within(30ms).empty());
  }
}

TEST(LiveIo, WritesInOrderWakingTheOwnerPerFrame) {
  Session session;
  // Stalled before the first send, or the write thread could drain the queue while it is being
  // filled.
  session.wire->set_stalled(true);
  // Eight frames wait in the queue, and the write thread may hold one more in its stalled send.
  int accepted = 0;
  while (accepted < 20 && session.io.try_send("f" + std::to_string(accepted))) ++accepted;
  // 9 when the write thread has already taken f0 and freed its slot, else 8. The room left is then
  // 0 or at most 1.
  EXPECT_TRUE(accepted == 8 || accepted == 9) << accepted;
  // Full, but for the slot the write thread frees should it take its frame only now.
  EXPECT_LE(session.io.room(), static_cast<std::size_t>(9 - accepted));
  session.wire->set_stalled(false);
  // Waits for 8 and not 9, since a ninth frame may not have been accepted.
  ASSERT_TRUE(session.wire->wait([](Wire& w) { return w.sent.size() >= 8; }));
  EXPECT_EQ(session.wire->sent.front(), "f0");
  EXPECT_TRUE(session.events->wait(Clock::now() + 5s).woken);
}

TEST(LiveIo, DroppingTheIoSendsQueuedFramesThenCloseAndNoEvent) {
  Session session;
  session.wire->set_stalled(true);
  session.io.try_send("a");
  session.io.try_send("b");
  // The new Io gets a Wire of its own, so the old wire shows only what the dropped one does. Sends
  // are still stalled here, so the drop must not wait for them: "a" would time out and never be
  // recorded.
  session.io = Io::spawn(ai::azure::live_wire::parse, 0, 8, ai::live_socket::testing::fake_socket(std::make_shared<Wire>()),
                         session.events);  // replaces (drops) the first session's Io
  session.wire->set_stalled(false);
  // The close frame goes out after the queued ones, so once it is seen the sent list is complete.
  ASSERT_TRUE(session.wire->wait([](Wire& w) { return w.closed; }));
  EXPECT_EQ(session.wire->sent, (std::vector<std::string>{"a", "b"}));
  // In a session still in use, 1011 would be reported as Ended with Failed.
  session.wire->push(socket::Close{1011, ""});
  for (const Ev& event : session.events_within(50ms)) EXPECT_FALSE(std::holds_alternative<Ended>(event));
}

TEST(LiveIo, StalledWriteEndsTheSessionWhileTheReadWaits) {
  Session session;
  session.wire->set_stalled(true);
  session.io.try_send("audio");
  // Nothing is pushed to the inbox, so this end can come only from the send that ran out of its 50
  // ms.
  Ev event = session.next_event();
  ASSERT_TRUE(std::holds_alternative<Ended>(event));
  EXPECT_EQ(std::get<Ended>(event).end, End::Failed);
  EXPECT_EQ(std::get<Ended>(event).session, 7u);
}

}  // namespace
