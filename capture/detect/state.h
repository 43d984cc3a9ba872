#pragma once

#include "capture/detect/calendar_link.h"
#include "capture/detect/card.h"
#include "capture/detect/host.h"

#include "capture-core/meeting_detect/detector.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace detect {

// The card on screen and the card waiting for its page.
struct CardState {
  std::optional<std::string> shown_key;  // the key of the card on screen
  capture_core::meeting_detect::Instant shown_at{};
  std::optional<CardPayload> pending;  // presented before the card page was ready; only the latest
  bool ready = false;                  // the card page reported "detect:ready"; never reset
};

// Meeting detection's state for the whole process. Lock order: the detector lock may be taken inside
// the card lock, never the other way round.
struct DetectState {
  std::mutex card_mutex;
  CardState card;
  std::mutex detector_mutex;
  capture_core::meeting_detect::Detector detector;
  // Read and written without a lock; false once detection cannot work here (no card window, no list
  // of microphone users) or the main window is gone.
  std::atomic<bool> supported{true};
  // Set once at start, before any listener or thread uses them.
  std::shared_ptr<Host> host;
  std::shared_ptr<CalendarLink> calendar;
};

}  // namespace detect
