#pragma once

// The desktop application's start: its managed state, shell extensions, hooks and command router put in
// place in a fixed order, the application context built, and the event loop run.
namespace app::startup {

// Runs the application until it exits; the process ends from inside the event loop with the exit
// code of the exit request.
[[noreturn]] void run();

}  // namespace app::startup
