// Waiting in the browser suites: a condition polled until it holds, naming what was awaited when
// it never does.
export const sleep = (ms: number) => new Promise<void>((wake) => setTimeout(wake, ms));

export async function until(condition: () => boolean | Promise<boolean>, what: string | (() => string), timeoutMs = 30_000): Promise<void> {
  for (const deadline = Date.now() + timeoutMs; !(await condition()); await sleep(50)) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === "string" ? what : what()}`);
  }
}

/**
 * The limit of a test whose every step awaits its own event, each with a limit of its own: none on
 * the whole, so a machine slow at every step is not failed for the sum; a step that never comes
 * still fails, naming it.
 */
export const STEPS_ONLY = 0;
