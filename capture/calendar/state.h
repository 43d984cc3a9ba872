#pragma once

#include <atomic>

namespace calendar {

// The calendar's state for the whole process.
struct CalendarState {
  // Set by `calendar_cancel_connect`; one flag for the whole calendar, read by the sign-in thread.
  std::atomic<bool> signin_cancel{false};
};

}  // namespace calendar
