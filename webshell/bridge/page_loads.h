#pragma once

#include <chrono>
#include <optional>

namespace webshell::bridge {

// When a window's page is loaded again after its web process ended. The first end after the page
// had been up a while is answered at once, nearly; each end after that which comes while the page is
// still loading (or soon after) doubles the pause, and after kMaxLoads such loads in a row the shell
// stops loading it: a page that cannot come up is not started again and again, each start a new web
// process.
class PageLoads {
 public:
  using Clock = std::chrono::steady_clock;

  // The pause before the first load again.
  static constexpr std::chrono::milliseconds kFirstPause{500};
  // How many loads again may end in a row before the shell stops.
  static constexpr int kMaxLoads = 3;
  // How long a page has to have been up for its end to count as a new one, not as a failed load.
  static constexpr std::chrono::seconds kSteady{10};

  // The page was committed (it shows its document) at `now`.
  void committed(Clock::time_point now) { committed_at_ = now; }
  // The page's web process ended at `now`: the pause before its next load, or nothing when the
  // shell stops loading it.
  std::optional<std::chrono::milliseconds> ended(Clock::time_point now);
  // The loads again that ended in a row so far, the last one included (the end of the page before
  // them is not one).
  int ends() const { return ends_; }
  // The user asks for the page again: it is loaded as if for the first time.
  void start_over() { *this = PageLoads(); }

 private:
  int ends_ = 0;
  bool in_row_ = false;  // an end has started a row that has not been left (the page was not up since)
  std::optional<Clock::time_point> committed_at_;
};

}  // namespace webshell::bridge
