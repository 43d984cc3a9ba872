// Writes on their way to the disk, each from when it was asked. A disk that takes them slowly or not
// at all (a network share that hangs) shows as writes that do not complete, file by file, which the
// window says, and which a quit names.
import type { Files } from "../platform/platform";

/** A write asked and not answered yet: the file it writes (a temporary file by its target) and since when. */
export interface UnderWay {
  path: string;
  since: number;
}

/** How long a write may take before the window says it has not completed. */
export const STALLED_AFTER_MS = 5_000;

export class WritesUnderWay {
  readonly files: Files;
  private readonly running = new Set<UnderWay>();
  private listed: readonly UnderWay[] = [];
  private readonly listeners = new Set<() => void>();

  constructor(
    inner: Files,
    private readonly now: () => number = Date.now,
  ) {
    this.files = {
      mkdir: (path, options) => inner.mkdir(path, options),
      readDir: (path) => inner.readDir(path),
      readFile: (path) => inner.readFile(path),
      readTextFile: (path) => inner.readTextFile(path),
      writeTextFile: (path, text, options) => this.watch(path, () => inner.writeTextFile(path, text, options)),
      writeFile: (path, bytes, options) => this.watch(path, () => inner.writeFile(path, bytes, options)),
      rename: (from, to) => this.watch(to, () => inner.rename(from, to)),
    };
  }

  /** The writes under way, oldest first; the same list until one starts or ends. */
  readonly list = (): readonly UnderWay[] => this.listed;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private async watch(path: string, write: () => Promise<void>): Promise<void> {
    const entry = { path: path.replace(/\.tmp$/, ""), since: this.now() };
    this.running.add(entry);
    this.changed();
    try {
      await write();
    } finally {
      this.running.delete(entry);
      this.changed();
    }
  }

  private changed(): void {
    this.listed = [...this.running];
    for (const listener of this.listeners) listener();
  }
}

/** The paths written for longer than STALLED_AFTER_MS at `now`, each once, and when the next one will be. */
export function stalledAt(list: readonly UnderWay[], now: number): { paths: string[]; nextAt: number | undefined } {
  const paths = new Set<string>();
  let nextAt: number | undefined;
  for (const { path, since } of list) {
    const at = since + STALLED_AFTER_MS;
    if (at <= now) paths.add(path);
    else nextAt = Math.min(nextAt ?? at, at);
  }
  return { paths: [...paths], nextAt };
}
