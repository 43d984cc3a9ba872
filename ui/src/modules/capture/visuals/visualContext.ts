// The running meeting's pictures: their records, their files in the meeting folder, visual.txt and
// the descriptions in progress. Every file write runs on one queue, in the order it was asked for,
// so visual.txt never overtakes the picture queued before it.
import { writeWhole } from "../../../folder/files";
import { DESCRIPTION_WAIT_MS, imageExtension, photoFileName } from "../../../folder/names";
import { flattenDescription, screenshotLines, visualText } from "../../../folder/visual";
import type { TraceFn } from "../../../audio/mute";
import type { Files } from "../../../platform/platform";
import { failureRecorder } from "../writers/failures";
import { quietTrace, toVisualImage, type AddImage, type Describer, type ImageMime, type VisualEntry } from "./types";

export const VISUAL_DEBOUNCE_MS = 500;

interface Meeting {
  folder: string | undefined;
  counter: number;
  folderCreated: boolean;
  written: string | undefined;
  writing: string | undefined;
  photoFailures: ReturnType<typeof failureRecorder>;
  textFailures: ReturnType<typeof failureRecorder>;
}

export interface VisualContextOptions {
  files: Files;
  newId?: () => string;
  now?: () => Date;
}

export class VisualContext {
  /** Pictures are accepted only while this is true. */
  live = false;
  describe: Describer | undefined;
  trace: TraceFn = () => undefined;

  private list: readonly VisualEntry[] = [];
  private shownText = "";
  private meeting: Meeting;
  private queue: Promise<void> = Promise.resolve();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private inProgress = new Set<Promise<unknown>>();
  private listeners = new Set<() => void>();
  private readonly files: Files;
  private readonly newId: () => string;
  private readonly now: () => Date;

  constructor(options: VisualContextOptions) {
    this.files = options.files;
    this.newId = options.newId ?? (() => crypto.randomUUID());
    this.now = options.now ?? (() => new Date());
    this.meeting = this.fresh(undefined);
  }

  entries = (): readonly VisualEntry[] => this.list;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** A new folder starts a new meeting (numbering from 1, an empty list); none forgets the meeting. */
  setMeeting(folder: string | undefined): void {
    if (folder === this.meeting.folder) return;
    clearTimeout(this.timer);
    this.meeting = this.fresh(folder);
    this.setList([]);
  }

  setLive(live: boolean): void {
    const was = this.live;
    this.live = live;
    if (was && !live) void this.flush();
  }

  addImage: AddImage = async (bytes, mime, source, kind) => {
    const m = this.meeting;
    if (!this.live || !m.folder) return false;
    const ext = imageExtension(mime);
    if (!ext) return false;
    m.counter += 1;
    const entry: VisualEntry = {
      id: this.newId(),
      file: photoFileName(m.counter, ext),
      takenAt: this.now(),
      source,
      ...(kind ? { kind } : {}),
      ...(this.describe ? { status: "pending" as const } : { status: "failed" as const, failure: "unavailable" as const }),
    };
    this.setList([...this.list, entry]);
    this.safeTrace("visual", { at: "added", file: entry.file, source, bytes: bytes.length });
    this.enqueue(async () => {
      try {
        await this.ensureFolder(m);
        await writeWhole(this.files, `${m.folder}/${entry.file}`, bytes);
      } catch (error) {
        m.photoFailures.record(error);
      }
    });
    if (this.describe) {
      const pending = this.describe(bytes, mime as ImageMime, entry.takenAt, kind).then(
        (description) => this.described(entry, description.text, description.model),
        () => {
          this.update(entry.id, { status: "failed", failure: "failed" });
          this.safeTrace("visual", { at: "failed", file: entry.file, reason: "error" });
        },
      );
      this.inProgress.add(pending);
      void pending.finally(() => this.inProgress.delete(pending));
    }
    return entry.id;
  };

  /** The records once the descriptions in progress have ended (or 15 s passed) and visual.txt is written. */
  async settle(): Promise<readonly VisualEntry[]> {
    const waiting = [...this.inProgress];
    if (waiting.length > 0) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const limit = new Promise<void>((done) => (timer = setTimeout(done, DESCRIPTION_WAIT_MS)));
      await Promise.race([Promise.allSettled(waiting), limit]);
      clearTimeout(timer);
    }
    await this.flush();
    return this.list;
  }

  async readImage(file: string): Promise<Uint8Array | undefined> {
    const folder = this.meeting.folder;
    if (!folder || !this.list.some((entry) => entry.file === file)) return undefined;
    return this.files.readFile(`${folder}/${file}`).catch(() => undefined);
  }

  /** Writes visual.txt now, then waits for the write queue. */
  flush(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    const m = this.meeting;
    const text = visualText(this.list.map(toVisualImage));
    if (m.folder && text && text !== m.written && text !== m.writing) {
      m.writing = text;
      this.enqueue(async () => {
        try {
          await this.ensureFolder(m);
          await writeWhole(this.files, `${m.folder}/visual.txt`, text);
          m.written = text;
        } catch (error) {
          m.textFailures.record(error);
        } finally {
          if (m.writing === text) m.writing = undefined;
        }
      });
    }
    return this.queue;
  }

  /** The session goes: what visual.txt still owes is written. */
  dispose(): void {
    void this.flush();
  }

  private described(entry: VisualEntry, raw: string, model: string | undefined): void {
    const text = entry.kind === "screenshot" ? screenshotLines(raw) : flattenDescription(raw);
    if (!text) {
      this.update(entry.id, { status: "failed", failure: "failed" });
      this.safeTrace("visual", { at: "failed", file: entry.file, reason: "empty" });
      return;
    }
    this.update(entry.id, { status: "described", text, ...(model ? { model } : {}) });
    this.safeTrace("visual", { at: "described", file: entry.file, ...(model ? { model } : {}) });
  }

  private update(id: string, patch: Partial<VisualEntry>): void {
    if (!this.list.some((entry) => entry.id === id)) return;
    this.setList(this.list.map((entry) => (entry.id === id ? { ...entry, ...patch } : entry)));
  }

  private setList(list: readonly VisualEntry[]): void {
    this.list = list;
    // visual.txt follows its text 500 ms after the last change.
    const text = visualText(list.map(toVisualImage));
    if (this.meeting.folder && text !== this.shownText) {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => void this.flush(), VISUAL_DEBOUNCE_MS);
    }
    this.shownText = text;
    for (const listener of [...this.listeners]) listener();
  }

  private enqueue(step: () => Promise<void>): void {
    this.queue = this.queue.then(step);
  }

  private async ensureFolder(m: Meeting): Promise<void> {
    if (m.folderCreated) return;
    await this.files.mkdir(m.folder!, { recursive: true });
    m.folderCreated = true;
  }

  private safeTrace(type: string, data: Record<string, unknown>): void {
    quietTrace(this.trace)(type, data);
  }

  private fresh(folder: string | undefined): Meeting {
    const trace = () => (type: string, data?: Record<string, unknown>) => this.safeTrace(type, data ?? {});
    return {
      folder,
      counter: 0,
      folderCreated: false,
      written: undefined,
      writing: undefined,
      photoFailures: failureRecorder("photo", "[useVisualContext] photo write failed:", trace),
      textFailures: failureRecorder("visual", "[useVisualContext] write failed:", trace),
    };
  }
}
