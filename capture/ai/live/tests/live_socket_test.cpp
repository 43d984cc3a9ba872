/*
 * Runs the WebSocket client against a TLS server in the same process and checks what callers see
 * of dialling, sending, receiving and closing. A dial gives either an opened pair of sink and
 * stream or an error with a kind; the helpers below unwrap those results and record a test failure
 * when the other alternative came. The server's state changes on its own side of the connection,
 * so a test waits for it with wait_until before it relies on a frame or a close having arrived. A
 * Served object has to exist before the dial that should reach it.
 */
#include "capture/ai/live/live_socket.h"

#include "served.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace ai::live_socket;
using namespace std::chrono_literals;
using fakes::realtime::RealtimeServer;
using fakes::realtime::Vendor;
using ai::live_socket::testing::kHost;
using ai::live_socket::testing::Served;

DialResult dial(const std::string& bearer = "token-1", const std::string& url = std::string("wss://") + kHost +
                                                                                 "/voice-live/realtime?api-version=1&model=m") {
  // The empty braces are a stop token that can never fire, so the 5 s limit alone bounds the dial.
  return SocketDial().dial(url, bearer, 5s, {});
}

Opened opened(DialResult result) {
  EXPECT_TRUE(std::holds_alternative<Opened>(result));
  // EXPECT does not leave the function, so after a failed dial std::get throws here and ends the
  // test.
  return std::move(std::get<Opened>(result));
}

Inbound next(WsStream& stream) {
  std::optional<Inbound> item = stream.next(Clock::now() + 5s);
  EXPECT_TRUE(item.has_value());
  // A missing item was already reported above; Broken just gives the caller a value to go on with.
  return item.value_or(Broken{});
}

DialError::Kind failure(const DialResult& result) {
  EXPECT_TRUE(std::holds_alternative<DialError>(result));
  // The fallback is reached after the EXPECT above has failed, so it cannot turn a successful dial
  // into a passing test.
  return std::holds_alternative<DialError>(result) ? std::get<DialError>(result).kind : DialError::Kind::TimedOut;
}

TEST(LiveSocket, DialsWithBearerAndCarriesFramesBothWays) {
  Served served;
  Opened socket = opened(dial());
  ASSERT_EQ(served.server.upgrades().size(), 1u);
  EXPECT_EQ(served.server.upgrades()[0].target, "/voice-live/realtime?api-version=1&model=m");
  EXPECT_EQ(served.server.upgrades()[0].authorization, "Bearer token-1");

  EXPECT_EQ(socket.sink->send("{\"a\":1}", 5s), SendResult::Sent);
  ASSERT_TRUE(served.server.wait_until([&] { return served.server.has_frames(0, 1); }));
  EXPECT_EQ(served.server.frames(0)[0], "{\"a\":1}");
  // Finding the prefix at position 0 means the text starts with it. This reply to the first frame
  // must be read here, or it would come out ahead of the messages sent below.
  EXPECT_EQ(std::get<Text>(next(*socket.stream)).text.rfind(R"({"type":"session.updated")", 0), 0u);

  served.server.send(0, "{\"type\":\"x\"}", /*binary=*/true);
  // 0xff is not valid UTF-8. It arrives as EF BF BD, the replacement character U+FFFD, and the
  // connection carries on with the next message.
  served.server.send(0, "ok\xff", /*binary=*/true);
  served.server.send(0, "plain");
  EXPECT_EQ(std::get<Text>(next(*socket.stream)).text, "{\"type\":\"x\"}");
  EXPECT_EQ(std::get<Text>(next(*socket.stream)).text, "ok\xef\xbf\xbd");
  EXPECT_EQ(std::get<Text>(next(*socket.stream)).text, "plain");
}

TEST(LiveSocket, TwoSidesDiallingAtOnceBothConnect) {
  // Each test runs in a process of its own, so these are the process's first dials.
  Served served;
  // std::launch::async puts each dial on a thread of its own, so the two can overlap; a deferred
  // one would run at get().
  auto you = std::async(std::launch::async, [] { return dial("you"); });
  auto them = std::async(std::launch::async, [] { return dial("them"); });
  EXPECT_TRUE(std::holds_alternative<Opened>(you.get()));
  EXPECT_TRUE(std::holds_alternative<Opened>(them.get()));
  EXPECT_EQ(served.server.connections(), 2u);
}

TEST(LiveSocket, AbandonedWaitLosesNothing) {
  Served served;
  Opened socket = opened(dial());
  std::stop_source stop;
  stop.request_stop();
  // With no deadline at all, the stop requested beforehand is what ends this wait. The next line
  // ends by its deadline instead, and neither may cost the message sent afterwards.
  EXPECT_EQ(socket.stream->next(Clock::time_point::max(), stop.get_token()), std::nullopt);
  EXPECT_EQ(socket.stream->next(Clock::now() + 20ms), std::nullopt);
  served.server.send(0, "late");
  EXPECT_EQ(std::get<Text>(next(*socket.stream)).text, "late");
}

TEST(LiveSocket, CloseFramesKeepTheirCodeAndReason) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::string reason;
  };
  // The last case is a close frame without a code, which must come out as an empty optional rather
  // than as some number.
  for (const Case& c : {Case{1000, "bye"}, Case{1011, "internal"}, Case{1008, "policy"}, Case{std::nullopt, ""}}) {
    Served served;
    Opened socket = opened(dial());
    served.server.close(0, c.code, c.reason);
    Inbound item = next(*socket.stream);
    ASSERT_TRUE(std::holds_alternative<Close>(item));
    EXPECT_EQ(std::get<Close>(item).code, c.code);
    EXPECT_EQ(std::get<Close>(item).reason, c.reason);
  }
}

TEST(LiveSocket, AConnectionCutWithoutItsTlsCloseIsBroken) {
  // Between frames and in the middle of one: the TLS stream ends without its close, so this is a
  // lost connection, not an end.
  for (void (RealtimeServer::*cut)(std::size_t) : {&RealtimeServer::drop, &RealtimeServer::drop_mid_frame}) {
    Served served;
    Opened socket = opened(dial());
    (served.server.*cut)(0);
    Inbound item = next(*socket.stream);
    EXPECT_TRUE(std::holds_alternative<Broken>(item)) << item.index();
    // Which failure the write reports is left open; it must not claim to have sent.
    EXPECT_NE(socket.sink->send("x", 1s), SendResult::Sent);
  }
}

TEST(LiveSocket, AWriteAfterThePeersCloseFrameLeavesTheEndToIt) {
  Served served;
  Opened socket = opened(dial());
  served.server.close(0, 1000, "bye");
  // The server has our answer to its close frame: the client has read it.
  ASSERT_TRUE(served.server.wait_until([&] { return served.server.ended(0); }));
  // The write learns of the close but does not consume it: the stream still delivers the code and
  // reason afterwards.
  EXPECT_EQ(socket.sink->send("audio", 1s), SendResult::PeerClosed);
  Inbound item = next(*socket.stream);
  ASSERT_TRUE(std::holds_alternative<Close>(item)) << item.index();
  EXPECT_EQ(std::get<Close>(item).code, 1000);
  EXPECT_EQ(std::get<Close>(item).reason, "bye");
}

TEST(LiveSocket, EachMessageGoesAsOneTextFrame) {
  Served served;
  // Makes the server note the header of each frame, so a message split into several frames would
  // show.
  served.server.set_raw_frames(true);
  Opened socket = opened(dial());
  const std::string message(4315, 'a');  // larger than the library's 4 KB write buffer
  ASSERT_EQ(socket.sink->send(message, 5s), SendResult::Sent);
  ASSERT_EQ(socket.sink->send("{}", 5s), SendResult::Sent);
  ASSERT_TRUE(served.server.wait_until([&] {
    auto headers = served.server.frame_headers(0);
    // Counts final frames rather than headers: a message split in two would add a header without
    // `fin`, and the wait would still last until both messages are complete.
    return std::count_if(headers.begin(), headers.end(), [](const auto& h) { return h.fin; }) >= 2;
  }));
  using fakes::realtime::FrameHeader;
  // Each header is the final flag, the opcode (1 is text) and the payload length, so one entry per
  // message means no fragments.
  EXPECT_EQ(served.server.frame_headers(0), (std::vector<FrameHeader>{{true, 1, 4315}, {true, 1, 2}}));
}

TEST(LiveSocket, OurCloseFrameReachesTheServer) {
  Served served;
  Opened socket = opened(dial());
  socket.sink->close(2s);
  // The server counts the connection as ended once the close has reached it, which may be after
  // close() returned.
  EXPECT_TRUE(served.server.wait_until([&] { return served.server.ended(0); }));
}

TEST(LiveSocket, StalledWriteTimesOut) {
  Served served;
  Opened socket = opened(dial());
  ASSERT_EQ(socket.sink->send("first", 5s), SendResult::Sent);
  served.server.stop_reading(0);
  ASSERT_TRUE(served.server.wait_until([&] { return served.server.has_frames(0, 1); }));
  std::string big(1 << 20, 'a');
  SendResult result = SendResult::Sent;
  // The first writes may succeed while socket buffers fill up. Up to 200 messages of 1 MiB are
  // offered to a server that no longer reads, and the loop stops at the first result other than
  // Sent.
  for (int i = 0; i < 200 && result == SendResult::Sent; ++i) result = socket.sink->send(big, 200ms);
  EXPECT_EQ(result, SendResult::TimedOut);
}

TEST(LiveSocket, RefusedUpgradeGivesStatusAndBody) {
  Served served;
  // Refusals are queued and used up one per dial: the first dial gets the JSON body, the second
  // the empty one.
  served.server.refuse_next(401, R"({"error":{"code":"invalid_token"}})");
  served.server.refuse_next(401, "");
  DialResult with_body = dial();
  ASSERT_EQ(failure(with_body), DialError::Kind::Http);
  EXPECT_EQ(std::get<DialError>(with_body).status, 401);
  EXPECT_EQ(std::get<DialError>(with_body).body, R"({"error":{"code":"invalid_token"}})");
  DialResult without_body = dial();
  ASSERT_EQ(failure(without_body), DialError::Kind::Http);
  EXPECT_EQ(std::get<DialError>(without_body).body, "");
}

TEST(LiveSocket, BadBearerOrUrlNeverConnects) {
  Served served;
  // A line break would end the header and start another, and 0x7f is a control character too; both
  // are refused as Transport errors before an upgrade request goes out.
  EXPECT_EQ(failure(dial("token\nX-Injected: 1")), DialError::Kind::Transport);
  EXPECT_EQ(failure(dial("token\x7f")), DialError::Kind::Transport);
  // The scheme has to be wss, so ws and https both fail. Further down, 99999 is above the highest
  // port, 65535, and a user name in front of the host is refused as well.
  EXPECT_EQ(failure(dial("token", std::string("ws://") + kHost + "/")), DialError::Kind::Transport);
  EXPECT_EQ(failure(dial("token", std::string("https://") + kHost + "/")), DialError::Kind::Transport);
  EXPECT_EQ(failure(dial("token", std::string("wss://") + kHost + ":99999/")), DialError::Kind::Transport);
  EXPECT_EQ(failure(dial("token", std::string("wss://user@") + kHost + "/")), DialError::Kind::Transport);
  EXPECT_TRUE(served.server.upgrades().empty());
}

TEST(LiveSocket, AStopEndsTheDial) {
  Served served;
  const std::string url = std::string("wss://") + kHost + "/";
  std::stop_source before;
  before.request_stop();
  // A stop requested before the call gives Transport, not TimedOut, and no request reaches the
  // server.
  EXPECT_EQ(failure(SocketDial().dial(url, "t", 5s, before.get_token())), DialError::Kind::Transport);
  EXPECT_TRUE(served.server.upgrades().empty());

  // During the upgrade: the dial ends at the stop, not at its limit, and takes no answer.
  served.server.hold_upgrades(true);
  std::stop_source during;
  // With a limit of 60 s, a prompt return can come from the stop alone. The locals captured by
  // reference are declared before the future, whose destructor waits for the thread.
  auto dialled = std::async(std::launch::async, [&] { return SocketDial().dial(url, "t", 60s, during.get_token()); });
  // The request has arrived and its answer is held back, so the stop falls in the middle of the
  // upgrade.
  ASSERT_TRUE(served.server.wait_until([&] { return served.server.upgrades().size() == 1; }));
  during.request_stop();
  EXPECT_EQ(failure(dialled.get()), DialError::Kind::Transport);
  served.server.hold_upgrades(false);
}

TEST(LiveSocket, CertificateMustNameTheHostAndChainToATrustedCa) {
  {
    // The issuer is the one the client trusts, but the certificate names another host. The block
    // ends this server before the next one takes over the same host name.
    Served wrong_name(Vendor::Azure, kHost, fakes::tls::process_ca(), "other.example.test");
    EXPECT_EQ(failure(dial()), DialError::Kind::Transport);
    // The handshake fails before the HTTP request, so the bearer is never sent.
    EXPECT_TRUE(wrong_name.server.upgrades().empty());
  }
  fakes::tls::TestCa stranger("Untrusted CA");
  // Here the name is right and the issuer is the one the client does not know.
  Served untrusted(Vendor::Azure, kHost, stranger);
  EXPECT_EQ(failure(dial()), DialError::Kind::Transport);
  EXPECT_TRUE(untrusted.server.upgrades().empty());
}

TEST(LiveSocket, SilentServerTimesTheDialOut) {
  // A listener that never accepts: the kernel completes the TCP connect, nobody answers TLS.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the kernel picks a free one, which getsockname reads back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Connections to kHost on port 443 are led to the listener's port, converted from network byte
  // order.
  fakes::tls::TrustInProcess trust(fakes::tls::process_ca_file(), {{kHost, 443, ntohs(address.sin_port)}});
  // The limit covers the TLS handshake too: the TCP connect succeeds, then nothing comes for 300
  // ms.
  EXPECT_EQ(failure(SocketDial().dial(std::string("wss://") + kHost + "/", "t", 300ms, {})), DialError::Kind::TimedOut);
  close(listener);
}

}  // namespace
