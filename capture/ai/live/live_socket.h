#pragma once

// The transport under live transcription: an authenticated WebSocket over TLS, split into a write
// half (WsSink) and a read half (WsStream) that two threads may use at once. The session code above
// is written against these interfaces, so tests can put fake sockets in their place.
//
// Every call blocks its caller and takes its own limit, so nothing here waits longer than its caller
// allows. The Beast machinery stays inside live_socket.cpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace ai::live_socket {

using Clock = std::chrono::steady_clock;

// Why a dial failed.
struct DialError {
  enum class Kind {
    Http,       // the upgrade was answered with `status` (not 101) and `body`
    Transport,  // no HTTP answer: bad URL or bearer, name resolution, connect, TLS or protocol
    TimedOut,   // the dial's limit passed first
  };
  Kind kind = Kind::Transport;
  std::uint16_t status = 0;
  std::string body;  // UTF-8, invalid sequences replaced
};

// One item read from the socket.
struct Text {
  std::string text;  // a text frame, or a binary frame's bytes read as UTF-8 with replacement
};
struct Close {
  std::optional<std::uint16_t> code;  // absent when the close frame carried no status
  std::string reason;
};
struct Broken {};  // an I/O, TLS or protocol error; also a TLS stream cut off without its close
struct Gone {};    // the stream ended (the peer's TLS close came) without a close frame
using Inbound = std::variant<Text, Close, Broken, Gone>;

enum class SendResult {
  Sent,
  Failed,      // not sent: the connection broke, and the read half reports it (Broken)
  TimedOut,
  PeerClosed,  // not sent: the peer ended the session (its close frame or its TLS close), and the read
               // half reports how
};

// The write half. After a send that did not succeed the connection is unusable.
class WsSink {
 public:
  virtual ~WsSink() = default;
  // Sends `text` as one text frame and flushes it, waiting at most `limit`; a send that takes
  // longer ends the connection.
  virtual SendResult send(const std::string& text, std::chrono::milliseconds limit) = 0;
  // Sends a close frame without a status code, waiting at most `limit`.
  virtual void close(std::chrono::milliseconds limit) = 0;
};

// The read half. Pings and pongs are answered and consumed inside.
class WsStream {
 public:
  virtual ~WsStream() = default;
  // The next item; nothing when `deadline` passes or `stop` is requested first. Giving up loses
  // nothing: the item is returned by a later call.
  virtual std::optional<Inbound> next(Clock::time_point deadline, std::stop_token stop = {}) = 0;
};

// Both halves of one connection; it stays open while either is alive.
struct Opened {
  std::unique_ptr<WsSink> sink;
  std::unique_ptr<WsStream> stream;
};

using DialResult = std::variant<Opened, DialError>;

class Dial {
 public:
  virtual ~Dial() = default;
  // Opens a WebSocket to `url` (wss://host[:port]/path?query) with the header
  // "Authorization: Bearer <bearer>", giving up after `limit`. Once `stop` is requested the dial
  // ends at once as Transport, and the upgrade with the bearer token does not go out after it.
  virtual DialResult dial(const std::string& url, const std::string& bearer, std::chrono::milliseconds limit,
                          std::stop_token stop) = 0;
};

// The real dial: TLS 1.2 or 1.3 with the system's roots, the server name sent (SNI) and checked
// against the certificate, TCP no-delay. Only "wss" URLs are dialled: the bearer token never
// travels in the clear. Test builds also trust the CA and the host mapping of common/test_tls.h.
class SocketDial : public Dial {
 public:
  DialResult dial(const std::string& url, const std::string& bearer, std::chrono::milliseconds limit,
                  std::stop_token stop) override;
};

// Whether `bearer` can travel in a header: no control characters (0-8, 10-31, 127).
bool valid_header_value(const std::string& value);

}  // namespace ai::live_socket
