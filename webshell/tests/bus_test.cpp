#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bus.h"

namespace webshell::bridge {
namespace {

// What a page would read, decoded back into readable items: "event <name> <payload>" or
// "channel <id> <bytes>".
std::vector<std::string> decode(const std::string& wire) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(wire[at + i]);
    return value;
  };
  std::vector<std::string> items;
  for (std::size_t at = 0; at < wire.size();) {
    if (wire[at] == static_cast<char>(FrameKind::Event)) {
      auto name_length = u32(at + 1);
      std::string name = wire.substr(at + 5, name_length);
      at += 5 + name_length;
      auto length = u32(at);
      items.push_back("event " + name + " " + wire.substr(at + 4, length));
      at += 4 + length;
    } else {
      auto id = u32(at + 1);
      auto length = u32(at + 5);
      items.push_back("channel " + std::to_string(id) + " " + wire.substr(at + 9, length));
      at += 9 + length;
    }
  }
  return items;
}

using Items = std::vector<std::string>;

class BusTest : public ::testing::Test {
 protected:
  BusTest() : bus([this](const std::string& window, bool gather) { woken.push_back(window + (gather ? " gather" : "")); }) {
    bus.page_changed("main", 1);
    bus.page_changed("panel", 2);
    bus.page_changed("detect", 3);
    bus.open("main", 1);
    bus.open("panel", 2);
    // "detect" shows a page whose bridge has not started reading.
  }
  void emit(std::string_view event, std::string payload, std::optional<std::string_view> target = std::nullopt) {
    bus.emit(event, std::make_shared<const std::string>(std::move(payload)), target);
  }
  Items read(const std::string& window) { return decode(encode(bus.take(window))); }

  std::vector<std::string> woken;
  Bus bus;
};

TEST_F(BusTest, FrameBytesAreLittleEndianWithLengths) {
  EXPECT_EQ(encode({event_frame("a:b", std::make_shared<const std::string>("[1]"))}),
            std::string("\x01\x03\0\0\0a:b\x03\0\0\0[1]", 15));
  EXPECT_EQ(encode({channel_frame(0x01020304, std::make_shared<const std::string>(std::string("\0\xff", 2)))}),
            std::string("\x02\x04\x03\x02\x01\x02\0\0\0\0\xff", 11));
  EXPECT_EQ(encode({apart_frame("a:b", 0x0102)}), std::string("\x03\x03\0\0\0a:b\x02\x01\0\0", 12));
}

TEST_F(BusTest, OnlyLargeEventPayloadsTravelApart) {
  const auto text = [](std::size_t size) { return std::make_shared<const std::string>(size, 'x'); };
  EXPECT_FALSE(travels_apart(event_frame("a", text(kApartFrom - 1))));
  EXPECT_TRUE(travels_apart(event_frame("a", text(kApartFrom))));
  EXPECT_FALSE(travels_apart(channel_frame(1, text(kApartFrom))));
  EXPECT_FALSE(travels_apart(apart_frame("a", 1)));
}

TEST_F(BusTest, EventsReachOpenPagesByTargetAndEveryNativeListener) {
  Items heard;
  bus.listen("login:status", [&](const Event& e) {
    heard.push_back(std::string(e.name) + " " + std::string(e.payload) + " " + std::string(e.target.value_or("*")));
  });
  emit("login:status", R"({"status":"signedIn"})", "main");
  emit("menu:settings", "null");
  emit("login:status", "2");

  EXPECT_EQ(read("main"), (Items{R"(event login:status {"status":"signedIn"})", "event menu:settings null",
                                 "event login:status 2"}));
  EXPECT_EQ(read("panel"), (Items{"event menu:settings null", "event login:status 2"}));
  EXPECT_EQ(read("detect"), Items{});  // not reading yet: events are not kept for it
  EXPECT_EQ(heard, (Items{R"(login:status {"status":"signedIn"} main)", "login:status 2 *"}));
}

TEST_F(BusTest, WakesAReaderOnceUntilItTakes) {
  emit("a", "1");
  emit("b", "2", "main");
  EXPECT_EQ(woken, (Items{"main", "panel"}));
  read("main");
  emit("c", "3", "main");
  EXPECT_EQ(woken, (Items{"main", "panel", "main"}));
}

TEST_F(BusTest, AChannelPieceLetsTheReaderGatherMoreAnEventDoesNot) {
  EXPECT_TRUE(bus.send("main", 1, 7, "a"));
  EXPECT_TRUE(bus.send("main", 1, 7, "b"));
  emit("e", "1", "panel");
  EXPECT_EQ(woken, (Items{"main gather", "panel"}));
  read("main");
  read("panel");
  emit("e", "2", "main");
  EXPECT_TRUE(bus.send("main", 1, 7, "c"));
  EXPECT_EQ(woken, (Items{"main gather", "panel", "main"}));
}

TEST_F(BusTest, ChannelPiecesKeepTheirOrderAmongEvents) {
  EXPECT_TRUE(bus.send("main", 1, 7, "one"));
  emit("e", "{}", "main");
  EXPECT_TRUE(bus.send("main", 1, 7, std::string("t\0o", 3)));
  // A page that has not opened its mailbox still gets the pieces of channels it created.
  EXPECT_TRUE(bus.send("detect", 3, 1, "x"));
  EXPECT_EQ(read("main"), (Items{"channel 7 one", "event e {}", std::string("channel 7 t\0o", 13)}));
  EXPECT_EQ(read("detect"), Items{"channel 1 x"});
}

TEST_F(BusTest, APageThatStopsReadingKeepsOnlyTheNewestPiecesOfEachChannel) {
  constexpr std::size_t kPiece = 8192;
  constexpr std::size_t kKept = Bus::kChannelBacklog / kPiece;
  emit("e", "1", "main");
  for (std::size_t i = 0; i < kKept + 10; ++i) {
    EXPECT_TRUE(bus.send("main", 1, 7, std::to_string(i) + std::string(kPiece - std::to_string(i).size(), '.')));
  }
  EXPECT_TRUE(bus.send("main", 1, 8, "other"));
  const auto items = read("main");
  ASSERT_EQ(items.size(), 1 + kKept + 1);
  EXPECT_EQ(items.front(), "event e 1");
  EXPECT_TRUE(items[1].starts_with("channel 7 10.")) << items[1].substr(0, 20);
  EXPECT_TRUE(items[kKept].starts_with("channel 7 " + std::to_string(kKept + 9) + ".")) << items[kKept].substr(0, 20);
  EXPECT_EQ(items.back(), "channel 8 other");
}

TEST_F(BusTest, MinutesOfAMeetingsSoundHandedOverAtOnceArriveWhole) {
  // After the whole machine stood still ten minutes, the meeting's sound (96,000 bytes a second)
  // comes with the time it missed at once, and the minute after it, while the page is only waking up.
  constexpr std::size_t kPiece = 8192;
  constexpr std::size_t kPieces = 11 * 60 * 96'000 / kPiece;
  for (std::size_t i = 0; i < kPieces; ++i) EXPECT_TRUE(bus.send("main", 1, 7, std::string(kPiece, '.')));
  EXPECT_EQ(read("main").size(), kPieces);
}

TEST_F(BusTest, ANewPageOrAClosedWindowEndsTheOldPagesChannels) {
  EXPECT_TRUE(bus.send("main", 1, 7, "queued"));
  bus.page_changed("main", 4);
  EXPECT_FALSE(bus.send("main", 1, 7, "late"));
  EXPECT_EQ(read("main"), Items{});
  EXPECT_FALSE(bus.open("main", 1));
  emit("e", "1");
  EXPECT_EQ(read("main"), Items{});  // the new page has not opened its mailbox yet
  EXPECT_TRUE(bus.open("main", 4));

  bus.page_changed("panel", 0);
  EXPECT_FALSE(bus.send("panel", 2, 1, "gone"));
  emit("e", "1");
  EXPECT_EQ(read("panel"), Items{});
  EXPECT_EQ(read("main"), Items{"event e 1"});
}

TEST_F(BusTest, ListenersMayEmitAndUnlisten) {
  Items heard;
  ListenerId id = 0;
  id = bus.listen("ping", [&](const Event&) {
    heard.push_back("ping");
    bus.unlisten(id);
    emit("pong", "1");
  });
  bus.listen("pong", [&](const Event&) { heard.push_back("pong"); });
  emit("ping", "0");
  emit("ping", "0");
  EXPECT_EQ(heard, (Items{"ping", "pong"}));
}

}  // namespace
}  // namespace webshell::bridge
