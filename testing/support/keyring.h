#pragma once

// The real desktop keyring of a test's own session bus (scripts/testenv --dbus).
namespace zemly::testing {

// Locks every collection of the keyring, as the desktop does after a while or at a screen lock; a
// write then asks on the test display for the keyring's password, and nobody answers.
void lock_keyring();

}  // namespace zemly::testing
