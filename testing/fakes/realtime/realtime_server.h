#pragma once

// A loopback stand-in for the vendors' realtime speech services (both wire formats), serving
// WebSocket over TLS with a certificate of fakes/tls.
//
// It records every upgrade request (target with query, Authorization), refuses upgrades on request
// with a scripted status and body, answers the first frame of a session with the vendor's set-up
// confirmation (or scripted frames), and transcribes like a test wants: it decodes the audio frames
// it receives and answers each commit (Azure "input_audio_buffer.commit", Google "audioStreamEnd")
// with a final whose text is `caption()` of the samples since the last commit, so a test can prove
// that audio arrived intact. Tests script frames, closes, TCP drops and silence per connection, and
// can have the server keep the connection open after the closing handshake.
//
// Connections are numbered from 0 in the order they were upgraded; refused ones get no number.

#include "testing/fakes/tls/test_ca.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fakes::realtime {

enum class Vendor { Azure, Google };

// "samples=<count> fnv=<FNV-1a 32 of the little-endian bytes, 8 hex digits>".
std::string caption(std::span<const std::int16_t> samples);

struct Upgrade {
  std::string target;         // path and query as sent
  std::string authorization;  // the Authorization header, empty when missing
  bool answered = false;      // the server has written its answer (or failed to)
};

// How one received WebSocket frame was framed.
struct FrameHeader {
  bool fin = false;
  unsigned opcode = 0;  // 0 continuation, 1 text, 2 binary, 8 close, 9 ping, 10 pong
  std::uint64_t length = 0;
  bool operator==(const FrameHeader&) const = default;
};

class RealtimeServer {
 public:
  RealtimeServer(Vendor vendor, const tls::Issued& certificate);  // listens on 127.0.0.1
  ~RealtimeServer();
  RealtimeServer(const RealtimeServer&) = delete;
  RealtimeServer& operator=(const RealtimeServer&) = delete;

  std::uint16_t port() const;

  // The next upgrade is answered with this status and body instead of 101 (queued, in order).
  void refuse_next(std::uint16_t status, std::string body);
  // What new sessions answer their first frame with; the vendor's confirmation by default, nothing
  // (silence) for an empty list.
  void set_setup_replies(std::vector<std::string> frames);
  // Whether new sessions answer commits with a caption (on by default).
  void set_captions(bool on);
  // Whether new sessions answer commits with an empty final instead, as a service does for audio in
  // which it heard no words (off by default).
  void set_blank_finals(bool on);
  // Whether new sessions are read frame by frame off the TLS stream, recording only each frame's
  // header (see frame_headers) and answering nothing; off by default.
  void set_raw_frames(bool on);
  // While on, upgrades are recorded but answered only once it is turned off again.
  void hold_upgrades(bool on);
  // While on, every new TCP connection is cut as soon as it is accepted, as by a network that refuses
  // connects; sessions already open go on (drop() cuts them). Off by default.
  void set_outage(bool on);
  // Whether new sessions, once both close frames have passed, keep TLS and TCP open until the client
  // ends TCP, as a vendor slow to end the connection does; off by default.
  void hold_tcp_after_close(bool on);

  std::vector<Upgrade> upgrades() const;
  std::size_t connections() const;
  // Text of every frame connection `index` received, in order (binary frames as their bytes).
  std::vector<std::string> frames(std::size_t index) const;
  // The header of every frame connection `index` received, in order, when it was read raw.
  std::vector<FrameHeader> frame_headers(std::size_t index) const;
  // How many audio samples all sessions together received.
  std::uint64_t samples_received() const;
  // How many audio samples connection `index` received (0 for one that does not exist).
  std::uint64_t samples_received(std::size_t index) const;

  // Scripted behaviour of an accepted connection. Frames and closes go out in call order.
  void send(std::size_t index, std::string frame, bool binary = false);
  void close(std::size_t index, std::optional<std::uint16_t> code, std::string reason = {});
  void drop(std::size_t index);          // closes the TCP connection without a close frame
  void end_tls(std::size_t index);       // sends its TLS close and ends TCP, without a close frame
  void drop_mid_frame(std::size_t index);  // sends half a text frame, then closes as drop() does
  // Reads nothing more after the frame it is reading now (the client's writes back up); returns once
  // that holds.
  void stop_reading(std::size_t index);

  // Waits until `done()` holds, checking it after every change of the server's state; false when
  // `limit` passed first. `done` may call the accessors above.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Whether connection `index` exists and has received at least `count` frames; whether it ended.
  bool has_frames(std::size_t index, std::size_t count) const;
  bool ended(std::size_t index) const;
  // Whether both close frames of connection `index` have passed (its end has begun).
  bool close_handshake_done(std::size_t index) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fakes::realtime
