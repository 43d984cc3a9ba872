// The test environment's keyring (scripts/testenv --dbus) as a user meets it: locked by the desktop,
// and its unlock prompt answered or turned down on the test display.
import { execFileSync, execSync, spawnSync } from "node:child_process";

/** The password scripts/testenv gives the keyring. */
const PASSWORD = "zemly-test";

/** Locks every collection of the keyring, as the desktop does at a screen lock. */
export function lockKeyring(): void {
  const answer = execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Service", "Collections"], { encoding: "utf8" });
  const collections = [...answer.matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((match) => `objectpath '${match[1]}'`);
  execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock", `[${collections.join(", ")}]`]);
}

/**
 * The shell words that wait (up to 30 s) for the keyring's prompt and leave its window in $window. A
 * search fails outright when a window goes while it looks (a prompt just answered), so it is asked
 * again rather than waited on with --sync.
 */
const FIND_PROMPT =
  'for i in $(seq 300); do window=$(xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -n 1); [ -n "$window" ] && break; sleep 0.1; done; [ -n "$window" ] && xdotool windowactivate --sync "$window"';

/** Whether the keyring's unlock prompt is on the display now. */
export function unlockPromptUp(): boolean {
  return spawnSync("xdotool", ["search", "--onlyvisible", "--class", "gcr-prompter"], { encoding: "utf8" }).stdout.trim() !== "";
}

/** Answers the keyring's unlock prompt with its password, as a user would. */
export function answerUnlockPrompt(): void {
  execSync(`${FIND_PROMPT} && xdotool type --delay 20 '${PASSWORD}' && xdotool key Return`);
}

/** Turns the keyring's unlock prompt down, as a user pressing Escape would. */
export function refuseUnlockPrompt(): void {
  execSync(`${FIND_PROMPT} && xdotool key Escape`);
}
