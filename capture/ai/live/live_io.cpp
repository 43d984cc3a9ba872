/*
 * Runs each session on two detached threads that meet the owner only through queues. Frames go
 * from Io through the bounded FrameQueue to the write thread; parsed messages and the session's
 * end come back through the shared EventQueue. The threads share ownership of the queues and never
 * touch the Io, so it can be moved or dropped while they run. Events carry side and session
 * numbers, by which the owner can tell a replaced session's late events.
 */
#include "capture/ai/live/live_io.h"

#include <iterator>
#include <thread>

namespace ai::live_io {

using live_machine::End;
using live_socket::Clock;

void EventQueue::send(Ev event) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  events_.push_back(std::move(event));
  changed_.notify_one();
}

// The flag stays up until a wait() takes it, so a wake-up is not lost while the owner is busy, and
// several merge into one.
void EventQueue::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  changed_.notify_one();
}

void EventQueue::close() {
  std::lock_guard lock(mutex_);
  // Later sends are dropped. Clearing also destroys what queued events own, such as the opened
  // socket in a Connect.
  closed_ = true;
  events_.clear();
}

EventQueue::Batch EventQueue::wait(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate sees events queued before the wait began and ignores spurious wake-ups. If the
  // deadline passes first, the batch is empty and not woken.
  changed_.wait_until(lock, deadline, [this] { return !events_.empty() || woken_; });
  Batch batch{{std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end())}, woken_};
  events_.clear();
  woken_ = false;
  return batch;
}

// 1005 is the reserved code for "no status received", so it counts like a missing code. Other
// codes, such as 1006 or 1011, give Failed.
End end_of(const live_socket::Close& close) {
  if (!close.code) return End::Clean;
  std::uint16_t code = *close.code;
  return code == 1000 || code == 1001 || code == 1005 ? End::Clean : End::Failed;
}

// The bounded queue between the owner and the write thread. Closing it lets the thread take what is
// queued and then see the end.
class FrameQueue {
 public:
  bool try_push(std::string frame) {
    std::lock_guard lock(mutex_);
    // A frame being written has already left the queue, so eight can wait while a ninth is on its
    // way.
    if (closed_ || frames_.size() >= Io::kCapacity) return false;
    frames_.push_back(std::move(frame));
    changed_.notify_one();
    return true;
  }

  std::size_t room() const {
    std::lock_guard lock(mutex_);
    return closed_ ? 0 : Io::kCapacity - frames_.size();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_one();
  }

  // The next frame; nothing once the queue is closed and empty.
  std::optional<std::string> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !frames_.empty() || closed_; });
    // Tested on the frames and not on closed_, so frames queued before the close are still handed
    // out.
    if (frames_.empty()) return std::nullopt;
    std::string frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> frames_;
  bool closed_ = false;
};

namespace {

// The close frame is sent only when the loop ends because the queue was closed and drained; the
// early returns skip it, as the connection is gone or stuck by then.
void write_frames(live_socket::WsSink& sink, FrameQueue& frames, EventQueue& events, std::size_t side,
                  std::uint64_t session, Limits limits) {
  while (std::optional<std::string> frame = frames.pop()) {
    switch (sink.send(*frame, limits.write)) {
      case live_socket::SendResult::Sent:
        events.wake();
        continue;
      case live_socket::SendResult::PeerClosed:
      case live_socket::SendResult::Failed:
        return;  // the connection has ended: the read thread reports how, once for the session
      case live_socket::SendResult::TimedOut:
        // Reported here because a stalled write need not show on the reading side. The read thread
        // may still report an end of its own for the same session later.
        events.send(Ended{side, session, End::Failed});
        return;
    }
  }
  sink.close(limits.close);
}

// The thread bodies let go of their socket half before the event queue, so that once no thread
// holds the queue any more the connection is gone too.
void write_task(std::unique_ptr<live_socket::WsSink> sink, std::shared_ptr<FrameQueue> frames,
                std::shared_ptr<EventQueue> events, std::size_t side, std::uint64_t session, Limits limits) {
  write_frames(*sink, *frames, *events, side, session, limits);
  sink.reset();
}

void read_frames(live_socket::WsStream& stream, std::stop_token stop, Parser parse, EventQueue& events,
                 std::size_t side, std::uint64_t session) {
  for (;;) {
    std::optional<live_socket::Inbound> item = stream.next(Clock::time_point::max(), stop);
    // The second test drops an item that arrives just as the owner stops the session, so no event
    // follows a stop seen here.
    if (!item || stop.stop_requested()) return;  // stopped by the owner: no event
    if (auto* text = std::get_if<live_socket::Text>(&*item)) {
      events.send(Message{side, session, parse(text->text)});
      continue;
    }
    // Failed stands unless a close frame says otherwise or the connection is simply Gone, which
    // counts as clean. Ended is this thread's last event.
    End end = End::Failed;
    if (auto* close = std::get_if<live_socket::Close>(&*item)) end = end_of(*close);
    if (std::holds_alternative<live_socket::Gone>(*item)) end = End::Clean;
    events.send(Ended{side, session, end});
    return;
  }
}

void read_task(std::unique_ptr<live_socket::WsStream> stream, std::stop_token stop, Parser parse,
               std::shared_ptr<EventQueue> events, std::size_t side, std::uint64_t session) {
  read_frames(*stream, stop, parse, *events, side, session);
  stream.reset();
}

}  // namespace

Io::Io(std::shared_ptr<FrameQueue> frames, std::stop_source stop, std::uint64_t session)
    : frames_(std::move(frames)), stop_(std::move(stop)), session_(session) {}

// Each thread takes one half of the socket. Both are detached, so dropping the Io never waits for
// a slow write or close. `events` is copied for the first thread and moved only into the second.
Io Io::spawn(Parser parse, std::size_t side, std::uint64_t session, live_socket::Opened socket,
             std::shared_ptr<EventQueue> events, Limits limits) {
  auto frames = std::make_shared<FrameQueue>();
  std::stop_source stop;
  std::thread(write_task, std::move(socket.sink), frames, events, side, session, limits).detach();
  std::thread(read_task, std::move(socket.stream), stop.get_token(), parse, std::move(events), side, session).detach();
  return Io(std::move(frames), std::move(stop), session);
}

Io& Io::operator=(Io&& other) noexcept {
  if (this != &other) {
    // Ends the session held so far before its handles are overwritten; otherwise its read thread
    // would go on with nobody able to stop it.
    stop();
    frames_ = std::move(other.frames_);
    stop_ = std::move(other.stop_);
    session_ = other.session_;
  }
  return *this;
}

Io::~Io() { stop(); }

// frames_ is null in a moved-from Io, which then accepts nothing and has no room.
bool Io::try_send(std::string frame) { return frames_ && frames_->try_push(std::move(frame)); }

std::size_t Io::room() const { return frames_ ? frames_->room() : 0; }

// May be called repeatedly, and on a moved-from Io, as the destructor does; a stop source without
// state ignores the request.
void Io::stop() {
  stop_.request_stop();
  if (frames_) frames_->close();
}

}  // namespace ai::live_io
