// Writes that wait for the disk: a meeting file's pieces queued in order, each written after the one
// before it. A write that fails keeps its piece, and everything behind it, at the head of the queue
// and is tried again every HELD_RETRY_MS, also once the meeting is over, until the disk takes it or
// the queue is dropped: nothing is skipped, so a file never has a hole.

export const HELD_RETRY_MS = 2_000;

/** Why a write fails, in words the user can act on: the disk has no room, or the folder cannot be written. */
export type WriteTrouble = "full" | "unwritable";

/** A full disk (or quota, or file size limit) reads so in the shell's error text; anything else cannot be written. */
export function troubleOf(error: unknown): WriteTrouble {
  return /no space left|quota|file too large/i.test(String(error)) ? "full" : "unwritable";
}

/** Why a folder cannot be made: the disk is read-only, Zemly may not write where it goes, or a file stands where it should be. */
export interface FolderProblem {
  kind: "readOnly" | "denied" | "notFolder" | "other";
  /** The folder the shell named: the one that cannot be made. */
  folder: string;
  /** The system's words, for a cause none of the others names. */
  error: string;
}

/** The problem in the shell's answer to a folder's making ("fs: <folder>: <system error>"); undefined for anything else. */
export function folderProblem(error: unknown): FolderProblem | undefined {
  const said = /^(?:Error: )?fs: (\/.*): ([^:]+)$/.exec(String(error));
  if (!said) return undefined;
  const [, folder, text] = said;
  const kind = /read-only/i.test(text)
    ? "readOnly"
    : /permission denied|not permitted/i.test(text)
      ? "denied"
      : /not a directory|file exists/i.test(text)
        ? "notFolder"
        : "other";
  return { kind, folder, error: text };
}

/** Promises that settle once a writer holds nothing that is not on disk. */
export class Settled {
  private waiting: (() => void)[] = [];
  constructor(private readonly held: () => boolean) {}

  wait(): Promise<void> {
    return this.held() ? new Promise((done) => this.waiting.push(done)) : Promise.resolve();
  }

  /** Settles the waits when nothing is held any more. */
  check(): void {
    if (!this.held()) for (const done of this.waiting.splice(0)) done();
  }
}

export class HeldWrites<T> {
  private queue: T[] = [];
  private chain = Promise.resolve();
  private retry: ReturnType<typeof setTimeout> | undefined;
  private dropped = false;
  private readonly settled = new Settled(() => this.queue.length > 0);

  /**
   * `write` puts one piece on disk (or throws); `failed` hears of each failed attempt with the
   * pieces it held back, `wrote` of each piece that reached the disk.
   */
  constructor(
    private readonly write: (piece: T) => Promise<void>,
    private readonly failed: (error: unknown, held: readonly T[]) => void,
    private readonly wrote: (piece: T) => void = () => undefined,
  ) {}

  /** The pieces not on disk yet, oldest first. */
  get held(): readonly T[] {
    return this.queue;
  }

  add(piece: T): Promise<void> {
    if (this.dropped) return Promise.resolve();
    this.queue.push(piece);
    return this.drain();
  }

  /** Writes what is held, in order, on the queue's chain; settles when this attempt is done. */
  drain(): Promise<void> {
    this.chain = this.chain.then(async () => {
      while (this.queue.length > 0 && !this.dropped) {
        const piece = this.queue[0];
        try {
          await this.write(piece);
        } catch (error) {
          if (this.dropped) return;
          this.failed(error, this.queue);
          this.retry ??= setTimeout(() => {
            this.retry = undefined;
            void this.drain();
          }, HELD_RETRY_MS);
          return;
        }
        this.queue.shift();
        this.wrote(piece);
      }
      this.settled.check();
    });
    return this.chain;
  }

  /** Settles once nothing is held (at once when nothing is). */
  whenWritten(): Promise<void> {
    return this.settled.wait();
  }

  /** Forgets what is held and tries no more (the user chose to discard it). */
  drop(): void {
    this.dropped = true;
    clearTimeout(this.retry);
    this.queue = [];
    this.settled.check();
  }
}
