#include "capture/ai/live/azure_live_wire.h"
#include "capture/ai/live/google_live_wire.h"
#include "capture/ai/live/live_io.h"
#include "served.h"

#include "common/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

namespace ai::live_machine {
// How a failed expectation names an end.
void PrintTo(End end, std::ostream* out) { *out << name(end); }
}  // namespace ai::live_machine

namespace {

using namespace std::chrono_literals;
using ai::live_io::Ev;
using ai::live_io::EventQueue;
using ai::live_io::Incoming;
using ai::live_io::Io;
using ai::live_io::Message;
using ai::live_socket::Clock;
using ai::live_socket::Opened;
using ai::live_socket::SendResult;
using ai::live_socket::testing::kHost;
using ai::live_socket::testing::Served;
using fakes::realtime::Vendor;
using Samples = std::span<const std::int16_t>;

struct Wire {
  Vendor vendor;
  std::string setup;
  ai::live_io::Parser parse;
  std::string (*audio)(Samples);
  std::string (*commit)();
};

const Wire kWires[] = {
    {Vendor::Azure, ai::azure::live_wire::session_update("en", {}), ai::azure::live_wire::parse,
     ai::azure::live_wire::audio_frame, ai::azure::live_wire::commit_frame},
    {Vendor::Google, ai::google::live_wire::setup_frame("m", "en"), ai::google::live_wire::parse,
     ai::google::live_wire::audio_frame, ai::google::live_wire::stream_end_frame},
};

std::vector<std::int16_t> tone(std::size_t count, int seed) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>((i * 37 + seed) % 4000) - 2000;
  return samples;
}

// Dials the server and completes the vendor's set-up by hand.
Opened set_up(const Wire& wire) {
  auto dialled = ai::live_socket::SocketDial().dial(std::string("wss://") + kHost + "/live", "token", 5s, {});
  EXPECT_TRUE(std::holds_alternative<Opened>(dialled));
  Opened socket = std::move(std::get<Opened>(dialled));
  EXPECT_EQ(socket.sink->send(wire.setup, 5s), SendResult::Sent);
  auto reply = socket.stream->next(Clock::now() + 5s);
  EXPECT_TRUE(reply && std::holds_alternative<ai::live_socket::Text>(*reply));
  EXPECT_EQ(wire.parse(std::get<ai::live_socket::Text>(*reply).text).kind, Incoming::Kind::Ready);
  return socket;
}

// The texts of the finals that arrive until `count` are there (or 5 s pass).
std::vector<std::string> finals(EventQueue& events, std::size_t count) {
  std::vector<std::string> texts;
  auto deadline = Clock::now() + 5s;
  while (texts.size() < count && Clock::now() < deadline) {
    for (const Ev& event : events.wait(deadline).events) {
      if (auto* message = std::get_if<Message>(&event); message && message->incoming.kind == Incoming::Kind::Final) {
        texts.push_back(message->incoming.text);
      }
    }
  }
  return texts;
}

// Waits until the session's I/O threads have ended (they hold the event queue until then), so that
// no connection outlives the test.
void wait_for_io_end(const std::shared_ptr<EventQueue>& events) {
  auto deadline = Clock::now() + 10s;
  while (events.use_count() > 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(events.use_count(), 1);
}

TEST(LiveRoundTrip, AudioParcelsArriveIntactForBothVendors) {
  for (const Wire& wire : kWires) {
    Served served(wire.vendor);
    auto events = std::make_shared<EventQueue>();
    std::optional<Io> io = Io::spawn(wire.parse, 0, 1, set_up(wire), events);
    auto first = tone(1600, 1);
    auto second = tone(1600, 2);
    ASSERT_TRUE(io->try_send(wire.audio(first)));
    ASSERT_TRUE(io->try_send(wire.commit()));
    ASSERT_TRUE(io->try_send(wire.audio(second)));
    ASSERT_TRUE(io->try_send(wire.audio(first)));
    ASSERT_TRUE(io->try_send(wire.commit()));
    std::vector<std::int16_t> both(second);
    both.insert(both.end(), first.begin(), first.end());
    EXPECT_EQ(finals(*events, 2), (std::vector<std::string>{fakes::realtime::caption(first), fakes::realtime::caption(both)}));
    EXPECT_EQ(served.server.samples_received(), 4800u);
    io.reset();
    wait_for_io_end(events);
  }
}

TEST(LiveRoundTrip, DroppingTheIoClosesTheSessionAtTheServer) {
  Served served(Vendor::Google);
  auto events = std::make_shared<EventQueue>();
  {
    Io io = Io::spawn(kWires[1].parse, 0, 1, set_up(kWires[1]), events);
    io.try_send(kWires[1].audio(tone(1600, 3)));
  }
  EXPECT_TRUE(served.server.wait_until([&] { return served.server.ended(0); }));
  wait_for_io_end(events);
  EXPECT_EQ(served.server.samples_received(), 1600u);
  EXPECT_EQ(served.server.frames(0).size(), 2u);
}

// A program started while a session is open (a web process the shell starts again, a helper) must not
// inherit the session's socket: its copy would keep the connection open at the server after the
// client has ended it.
TEST(LiveRoundTrip, AProgramStartedDuringTheSessionDoesNotKeepItOpen) {
  Served served(Vendor::Google);
  auto events = std::make_shared<EventQueue>();
  std::optional<Io> io = Io::spawn(kWires[1].parse, 0, 1, set_up(kWires[1]), events);
  auto child = common::process::spawn("/bin/sleep", {"60"}, {});
  ASSERT_TRUE(child) << child.error().message();
  io.reset();
  EXPECT_TRUE(served.server.wait_until([&] { return served.server.ended(0); }));
  wait_for_io_end(events);
  EXPECT_FALSE(child->kill());
  child->wait();
}

TEST(LiveRoundTrip, AnOrderlyCloseWhileAudioFlowsEndsTheSessionCleanly) {
  struct Case {
    std::uint16_t code;
    bool held;  // the vendor keeps TCP open after the close frames: the client has to end it
  };
  // A write gets less time than the closing handshake may take (10 s): a write kept waiting behind
  // the end of the connection would fail the session.
  const ai::live_io::Limits limits{3s, 2s};
  for (Case c : {Case{1000, false}, Case{1001, false}, Case{1000, true}}) {
    Served served;
    served.server.hold_tcp_after_close(c.held);
    auto events = std::make_shared<EventQueue>();
    Io io = Io::spawn(kWires[0].parse, 0, 1, set_up(kWires[0]), events, limits);
    served.server.close(0, c.code);
    // The client has answered the close frame; audio still comes.
    ASSERT_TRUE(served.server.wait_until([&] { return served.server.close_handshake_done(0); }));
    ASSERT_TRUE(io.try_send(kWires[0].audio(tone(1600, 4))));
    wait_for_io_end(events);
    std::vector<ai::live_machine::End> ends;
    for (const Ev& event : events->wait(Clock::now()).events) {
      if (auto* ended = std::get_if<ai::live_io::Ended>(&event)) ends.push_back(ended->end);
    }
    EXPECT_EQ(ends, std::vector<ai::live_machine::End>{ai::live_machine::End::Clean}) << c.code << " held " << c.held;
    EXPECT_TRUE(served.server.wait_until([&] { return served.server.ended(0); }));
  }
}

// However the vendor (or a proxy before it) ends the sessions of a meeting while audio flows, each
// side hears of it once, and a lost connection only when TCP ends without the TLS end.
TEST(LiveRoundTrip, EachSideHearsOnceHowTheVendorEndedItsSession) {
  using ai::live_machine::End;
  using fakes::realtime::RealtimeServer;
  struct Case {
    const char* what;
    void (*end)(RealtimeServer&, std::size_t);
    End expected;
  };
  const Case cases[] = {
      {"close 1000, then TCP held", [](RealtimeServer& server, std::size_t index) { server.close(index, 1000); },
       End::Clean},
      {"the TLS end without a close frame", [](RealtimeServer& server, std::size_t index) { server.end_tls(index); },
       End::Clean},
      {"the TCP end without the TLS end", [](RealtimeServer& server, std::size_t index) { server.drop(index); },
       End::Failed},
  };
  constexpr int kRounds = 10;
  const ai::live_io::Limits limits{3s, 2s};
  for (const Wire& wire : kWires) {
    for (const Case& c : cases) {
      for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(::testing::Message() << c.what << ", round " << round);
        Served served(wire.vendor);
        served.server.hold_tcp_after_close(true);
        auto events = std::make_shared<EventQueue>();
        std::vector<Io> sides;
        for (std::size_t side = 0; side < 2; ++side) {
          sides.push_back(Io::spawn(wire.parse, side, 1, set_up(wire), events, limits));
        }
        const std::string audio = wire.audio(tone(320, round));
        std::vector<End> ends[2];
        auto take_ends = [&](Clock::time_point until) {
          for (const Ev& event : events->wait(until).events) {
            if (auto* ended = std::get_if<ai::live_io::Ended>(&event)) ends[ended->side].push_back(ended->end);
          }
        };
        bool ending = false;
        const auto deadline = Clock::now() + 10s;
        while ((ends[0].empty() || ends[1].empty()) && Clock::now() < deadline) {
          for (Io& io : sides) {
            while (io.try_send(audio)) {
            }
          }
          if (!ending && served.server.samples_received(0) > 0 && served.server.samples_received(1) > 0) {
            ending = true;
            for (std::size_t index = 0; index < 2; ++index) c.end(served.server, index);
          }
          take_ends(Clock::now() + 1ms);
        }
        sides.clear();
        wait_for_io_end(events);
        take_ends(Clock::now());
        for (const auto& side : ends) EXPECT_EQ(side, std::vector<End>{c.expected});
      }
    }
  }
}

}  // namespace
