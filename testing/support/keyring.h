#pragma once

#include <sys/types.h>

// The real desktop keyring of a test's own session bus (scripts/testenv --dbus).
namespace zemly::testing {

// Locks every collection of the keyring, as the desktop does after a while or at a screen lock; a
// write then asks on the test display for the keyring's password, and nobody answers.
void lock_keyring();

// The process that owns the keyring service's bus name; 0 when nobody owns it.
pid_t keyring_service_pid();

// Whether the keyring service that had the process `pid` still runs with its bus name: a service
// that went down, or one started again in its place, has none or another process.
bool keyring_service_kept(pid_t pid);

// Waits up to 30 s for the keyring's unlock prompt to show on the test display; whether it did.
bool unlock_prompt_shown();

// Whether the keyring's unlock prompt is on the test display now (no wait).
bool unlock_prompt_up();

// Answers the keyring's unlock prompt on the test display with the keyring's password, as a user
// would (waiting for the prompt as above); whether it could.
bool answer_unlock_prompt();

// Turns the keyring's unlock prompt down on the test display, as a user pressing Escape would
// (waiting for the prompt as above); whether it could.
bool refuse_unlock_prompt();

}  // namespace zemly::testing
