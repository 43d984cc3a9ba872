#pragma once

// The I/O of one live session: a write thread that sends queued text frames and a read thread that
// turns every received frame into a vendor message for the session's owner. The owner only pushes
// frames (never waiting) and reads events from its queue; to close the session it drops the Io.

#include "capture/ai/live/live_machine.h"
#include "capture/ai/live/live_open.h"
#include "capture/ai/live/live_socket.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ai::live_io {

// A vendor message, the same for both vendors.
struct Incoming {
  enum class Kind { Ready, Interim, Final, GoAway, Other };
  Kind kind = Kind::Other;
  std::string text;  // Interim and Final only
  bool operator==(const Incoming&) const = default;
};

// Reads one text frame of a vendor's session.
using Parser = Incoming (*)(std::string_view frame);

struct Message {
  std::size_t side;
  std::uint64_t session;
  Incoming incoming;
};
struct Ended {
  std::size_t side;
  std::uint64_t session;
  live_machine::End end;
};
// What a connect task found: a session ready for its I/O, or the user's error.
struct Connect {
  std::size_t side;
  live_open::Opening result;
};
// A connect task ended without a result (it failed inside).
struct ConnectLost {
  std::size_t side;
};
// What the command side tells the owner.
struct Control {
  enum class Kind { SignedIn, Stop };
  Kind kind;
};
using Ev = std::variant<Message, Ended, Connect, ConnectLost, Control>;

// The owner's inbox: unbounded, any number of senders, one receiver; plus a wake-up flag that the
// write threads raise after every frame written and the audio command after every parcel it queued,
// so the owner sends more queued audio. A wake-up that comes while the owner is busy ends its next
// wait at once.
class EventQueue {
 public:
  // Ignored once the queue is closed.
  void send(Ev event);
  void wake();
  // Stops taking events (the owner is gone).
  void close();

  struct Batch {
    std::vector<Ev> events;
    bool woken = false;
  };
  // Waits until an event or a wake-up is pending or `deadline` passes, then takes them all.
  Batch wait(live_socket::Clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Ev> events_;
  bool woken_ = false;
  bool closed_ = false;
};

// How a close frame ends a session: cleanly for no code, 1000, 1001 or 1005.
live_machine::End end_of(const live_socket::Close& close);

struct Limits {
  std::chrono::milliseconds write{std::chrono::seconds(10)};  // one frame's send
  std::chrono::milliseconds close{std::chrono::seconds(2)};   // the close frame's send
};

class FrameQueue;

// The owner's handle of one session's I/O. Dropping it (or stop()) ends the read thread without an
// event and lets the write thread send what is queued, then the close frame, without an event.
class Io {
 public:
  static constexpr std::size_t kCapacity = 8;

  // Starts both threads over `socket`. Text frames are read with `parse`; events name `side` and
  // `session`. The threads hold `events` until they end, and let go of the socket before it.
  static Io spawn(Parser parse, std::size_t side, std::uint64_t session, live_socket::Opened socket,
                  std::shared_ptr<EventQueue> events, Limits limits = {});

  Io(Io&&) noexcept = default;
  Io& operator=(Io&& other) noexcept;
  ~Io();

  // Queues a frame without waiting; false when kCapacity frames are waiting already.
  bool try_send(std::string frame);
  // How many more frames fit now.
  std::size_t room() const;
  std::uint64_t session() const { return session_; }
  void stop();

 private:
  Io(std::shared_ptr<FrameQueue> frames, std::stop_source stop, std::uint64_t session);

  std::shared_ptr<FrameQueue> frames_;
  std::stop_source stop_;
  std::uint64_t session_;
};

}  // namespace ai::live_io
