/*
 * Queues binary frames per window until they are taken, and passes events to listeners in the same
 * process. A window's mailbox belongs to one page at a time: events reach it only after that page
 * has opened it, while channel data needs only the matching page number. The first frame queued
 * since the last take triggers a wake call, and later ones ride along with it. One mutex guards
 * mailboxes and listeners, and callbacks run after it is released.
 */
#include "bridge/bus.h"

#include <utility>

namespace webshell::bridge {

namespace {

// Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// The layout is one byte of kind, the name's length, the name, then the value. A two-letter name
// gives 1 + 4 + 2 + 4 = 11 bytes.
std::string named_header(FrameKind kind, std::string_view name, std::uint32_t value) {
  std::string header;
  header.push_back(static_cast<char>(kind));
  put_u32(header, static_cast<std::uint32_t>(name.size()));
  header.append(name);
  put_u32(header, value);
  return header;
}

}  // namespace

Frame event_frame(std::string_view name, std::shared_ptr<const std::string> payload) {
  Frame frame;
  // The size must be read before the payload pointer is moved away on the next step.
  frame.header = named_header(FrameKind::Event, name, static_cast<std::uint32_t>(payload->size()));
  frame.body = std::move(payload);
  frame.event = name;
  return frame;
}

Frame apart_frame(std::string_view name, std::uint32_t ticket) {
  Frame frame;
  frame.header = named_header(FrameKind::Apart, name, ticket);
  // The body is empty but not null, because encode() dereferences it for each frame.
  frame.body = std::make_shared<const std::string>();
  return frame;
}

Frame channel_frame(std::uint32_t channel, std::shared_ptr<const std::string> bytes) {
  Frame frame;
  frame.header.push_back(static_cast<char>(FrameKind::Channel));
  put_u32(frame.header, channel);
  put_u32(frame.header, static_cast<std::uint32_t>(bytes->size()));
  frame.body = std::move(bytes);
  frame.channel = channel;
  return frame;
}

std::string encode(const std::vector<Frame>& frames) {
  std::string out;
  for (const auto& frame : frames) {
    out += frame.header;
    out += *frame.body;
  }
  return out;
}

ListenerId Bus::listen(std::string event, Listener listener) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void Bus::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void Bus::page_changed(const std::string& window, std::uint64_t page) {
  // Declared before the lock, so the old frames are freed only after the mutex is released.
  std::vector<Frame> dropped;
  std::lock_guard lock(mutex_);
  if (page == 0) {
    auto found = mailboxes_.find(window);
    if (found != mailboxes_.end()) {
      dropped.swap(found->second.frames);
      mailboxes_.erase(found);
    }
    return;
  }
  Mailbox& box = mailboxes_[window];
  dropped.swap(box.frames);
  // A new page starts closed, with no frames, no byte counts and no wake pending. Page 0 instead
  // removes the mailbox.
  box = Mailbox{};
  box.page = page;
}

bool Bus::open(const std::string& window, std::uint64_t page) {
  std::lock_guard lock(mutex_);
  auto found = mailboxes_.find(window);
  // A late call from a page that has since been replaced must not open its successor's mailbox.
  if (found == mailboxes_.end() || found->second.page != page) {
    return false;
  }
  found->second.open = true;
  return true;
}

// Must be called with the mutex held. Answers true only for the first frame since the last take,
// when the caller owes the window a wake.
bool Bus::append(Mailbox& box, Frame frame) {
  box.frames.push_back(std::move(frame));
  bool wake = !box.wake_sent;
  box.wake_sent = true;
  return wake;
}

void Bus::emit(std::string_view event, std::shared_ptr<const std::string> payload,
               std::optional<std::string_view> target) {
  std::vector<std::string> to_wake;
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    for (auto& [window, box] : mailboxes_) {
      if (box.open && (!target || *target == window) && append(box, event_frame(event, payload))) {
        to_wake.push_back(window);
      }
    }
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event) {
        listeners.push_back(entry.second);
      }
    }
  }
  // Windows and listeners were copied under the lock, so these callbacks may call the bus again
  // without deadlock. A listener removed in the meantime can still get this event.
  for (const auto& window : to_wake) {
    wake_(window, false);
  }
  const Event seen{event, *payload, target};
  for (const auto& listener : listeners) {
    listener(seen);
  }
}

bool Bus::send(const std::string& window, std::uint64_t page, std::uint32_t channel, std::string bytes) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    auto found = mailboxes_.find(window);
    if (found == mailboxes_.end() || found->second.page != page) {
      return false;
    }
    auto& frames = found->second.frames;
    std::size_t& waiting = found->second.channel_bytes[channel];
    waiting += bytes.size();
    wake = append(found->second, channel_frame(channel, std::make_shared<const std::string>(std::move(bytes))));
    // Drops this channel's oldest frames until its backlog fits, leaving other frames in order.
    // With a limit of 100 and 60 + 30 bytes waiting, 20 more make 110; the 60 go and 50 remain. A
    // single frame above the limit is itself dropped.
    for (auto it = frames.begin(); waiting > kChannelBacklog && it != frames.end();) {
      if (it->channel != channel) {
        ++it;
        continue;
      }
      waiting -= it->body->size();
      it = frames.erase(it);
    }
  }
  if (wake) {
    wake_(window, true);
  }
  return true;
}

std::vector<Frame> Bus::take(const std::string& window) {
  std::lock_guard lock(mutex_);
  auto found = mailboxes_.find(window);
  if (found == mailboxes_.end()) {
    return {};
  }
  // Clearing the flag lets the next frame wake the window again, and the byte counts restart
  // because nothing is left waiting.
  found->second.wake_sent = false;
  found->second.channel_bytes.clear();
  return std::exchange(found->second.frames, {});
}

}  // namespace webshell::bridge
