// Thumbnails one at a time: each picture is read and downscaled in turn, with a time limit per
// picture, so a long image list never reads or decodes many pictures at once.
import { downscalePicture, type ThumbnailAnswer } from "./downscale";

export const SHRINK_LIMIT_MS = 10_000;

type Read = () => Promise<Uint8Array | null>;
type Answer = (answer: ThumbnailAnswer | null) => void;
type Downscale = (blob: Blob, signal: AbortSignal) => Promise<ThumbnailAnswer>;

interface Item {
  read?: Read;
  type: string;
  answer?: Answer;
  state: "waiting" | "running" | "dropped";
  limited: boolean;
  answered: boolean;
  blob?: Blob;
  timer?: ReturnType<typeof setTimeout>;
  stop: AbortController;
}

export class ShrinkQueue {
  private readonly waiting: Item[] = [];
  private running: Item | null = null;

  constructor(private readonly downscale: Downscale = downscalePicture) {}

  /** Queues a picture; the returned function drops it while it still waits. */
  add(read: Read, type: string, answer: Answer): () => void {
    const item: Item = { read, type, answer, state: "waiting", limited: false, answered: false, stop: new AbortController() };
    this.waiting.push(item);
    this.next();
    return () => {
      if (item.state !== "waiting") return;
      this.waiting.splice(this.waiting.indexOf(item), 1);
      item.state = "dropped";
      item.read = item.answer = undefined;
    };
  }

  /** Waiting pictures, and one more while a picture is being made. */
  get pending(): number {
    return this.waiting.length + (this.running ? 1 : 0);
  }

  private next(): void {
    if (this.running) return;
    const item = this.waiting.shift();
    if (!item) return;
    this.running = item;
    item.state = "running";
    item.timer = setTimeout(() => this.limitReached(item), SHRINK_LIMIT_MS);
    void this.work(item);
  }

  private async work(item: Item): Promise<void> {
    const read = item.read!;
    item.read = undefined;
    let bytes: Uint8Array | null;
    try {
      bytes = await read();
    } catch {
      bytes = null;
    }
    if (bytes === null) return this.finish(item, null);
    const blob = new Blob([bytes as BlobPart], { type: item.type });
    if (item.limited) return this.finish(item, { blob, size: null }); // too late to downscale
    item.blob = blob;
    this.finish(item, await this.downscale(blob, item.stop.signal));
  }

  private limitReached(item: Item): void {
    item.limited = true;
    item.stop.abort();
    this.free(item);
    if (item.blob) this.answer(item, { blob: item.blob, size: null });
  }

  private finish(item: Item, answer: ThumbnailAnswer | null): void {
    this.answer(item, answer);
    this.free(item);
  }

  private free(item: Item): void {
    clearTimeout(item.timer);
    if (this.running !== item) return;
    this.running = null;
    this.next();
  }

  private answer(item: Item, answer: ThumbnailAnswer | null): void {
    if (item.answered) return;
    item.answered = true;
    const deliver = item.answer!;
    item.answer = item.read = item.blob = undefined;
    deliver(answer);
  }
}
