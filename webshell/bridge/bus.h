#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/event.h"

namespace webshell::bridge {

// One message for a page: a small header and the body it announces. Bodies are shared, so an
// event for several windows is never copied.
struct Frame {
  std::string header;
  std::shared_ptr<const std::string> body;
  std::uint32_t channel = 0;  // the channel of a channel piece; 0 for an event
  std::string event;          // the event's name; empty for a channel piece
};

// Wire form of the frames a page reads from its mailbox (little-endian):
//   event:   u8 1, u32 name length, name, u32 payload length, then the payload (JSON text)
//   channel: u8 2, u32 channel id, u32 length, then the bytes
//   apart:   u8 3, u32 name length, name, u32 ticket: an event whose payload is handed to the
//            page on its own, under that ticket (see kApartFrom)
enum class FrameKind : std::uint8_t { Event = 1, Channel = 2, Apart = 3 };
Frame event_frame(std::string_view name, std::shared_ptr<const std::string> payload);
Frame channel_frame(std::uint32_t channel, std::shared_ptr<const std::string> bytes);
Frame apart_frame(std::string_view name, std::uint32_t ticket);

// Event payloads from this size on are too slow to read through the mailbox's answer: they go to
// the page by a direct call, and the mailbox keeps their place with an apart frame.
inline constexpr std::size_t kApartFrom = 1024 * 1024;
inline bool travels_apart(const Frame& frame) {
  return !frame.event.empty() && frame.body->size() >= kApartFrom;
}
// The frames as one byte string (what the page receives).
std::string encode(const std::vector<Frame>& frames);

// The event bus and the pages' mailboxes. Thread-safe.
//
// Each window shows one page at a time, numbered by the shell at every load. A page's mailbox
// takes events once the page's bridge has opened it (events before that are not kept, like events
// nobody listens to); channel pieces are kept for the window's current page from the start, since
// only a running page can have created the channel. A new page or a closed window empties the
// mailbox, and sends to the old page fail. A page that stops reading keeps at most
// kChannelBacklog bytes of each channel waiting: the oldest pieces go first, as live audio that
// nobody plays would. Bursts below that arrive whole: after the whole machine stood still (a lid
// closed), a meeting's sound comes with the time it missed at once, as silence where nothing could
// be recorded, while the page is only waking up. A piece dropped is a stretch missing from the
// recordings, which then end short of the meeting: twenty minutes of a meeting's sound (96,000
// bytes a second) fit.
class Bus {
 public:
  static constexpr std::size_t kChannelBacklog = 20 * 60 * 96'000;

  // Told that a window's mailbox got frames while nothing was waiting for it to be read; called
  // once until the next take(), outside the bus's lock. `gather` is true when a channel piece woke
  // it: more pieces usually follow closely (live audio), and the reader may let them gather.
  using Wake = std::function<void(const std::string& window, bool gather)>;

  explicit Bus(Wake wake) : wake_(std::move(wake)) {}

  ListenerId listen(std::string event, Listener listener);
  void unlisten(ListenerId id);

  // The window now shows page `page` (0: the window is gone).
  void page_changed(const std::string& window, std::uint64_t page);
  // The page's bridge starts reading; false when it is not the window's current page.
  bool open(const std::string& window, std::uint64_t page);

  // To the target window only (or every window when none), and to every native listener.
  void emit(std::string_view event, std::shared_ptr<const std::string> payload,
            std::optional<std::string_view> target);
  // False when the page is no longer the window's current one.
  bool send(const std::string& window, std::uint64_t page, std::uint32_t channel, std::string bytes);

  // The frames waiting for the window's current page, oldest first.
  std::vector<Frame> take(const std::string& window);

 private:
  struct Mailbox {
    std::uint64_t page = 0;
    bool open = false;
    bool wake_sent = false;
    std::vector<Frame> frames;
    std::map<std::uint32_t, std::size_t> channel_bytes;  // what each channel has waiting in `frames`
  };
  // Appends under the lock; true when the reader must be woken.
  bool append(Mailbox& box, Frame frame);

  Wake wake_;
  std::mutex mutex_;
  std::map<std::string, Mailbox, std::less<>> mailboxes_;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
  ListenerId next_listener_ = 1;
};

}  // namespace webshell::bridge
