/*
 * Turns a request away early when the slot is taken or the permission is missing, before a window
 * is touched.
 */
#include "capture/screenshot/take.h"

namespace screenshot::take {

outcome::Outcome take(slot::ScreenshotState& state, outcome::Origin origin, Parts& parts) {
  // A second request leaves the running one alone.
  auto running = state.begin();
  if (!running) return outcome::Word::Cancelled;
  if (!parts.permission.preflight()) {
    parts.permission.request();
    return outcome::Word::Denied;
  }
  // running outlives this call, so the slot is freed only after the windows are back.
  return aside::aside_while(parts.aside, state.aside_generation, origin, parts.pause,
                            [&] { return tool::run_tool(parts.runner, parts.program, parts.temp, parts.limit); });
}

}  // namespace screenshot::take
