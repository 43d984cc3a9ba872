#pragma once

// Two pieces of one request's work at the same time, where the program may run on more than one
// core: a search of common words walks lists that two connections to the file can walk together.

#include <sched.h>

#include <thread>
#include <utility>

namespace search {

// Whether the cores this thread may run on are more than one.
inline bool several_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
}

// Runs `side` on a thread of its own while `main` runs on the caller's, and returns once both are
// done; where not `together`, runs `main` and then `side` on the caller's thread. Neither may
// throw, and they share nothing one writes while the other reads.
template <class Side, class Main>
void side_by_side(bool together, Side&& side, Main&& main) {
  if (!together) {
    main();
    side();
    return;
  }
  std::jthread thread(std::forward<Side>(side));
  main();
}

}  // namespace search
