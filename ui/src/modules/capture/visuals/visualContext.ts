// The running meeting's pictures: their records, their files in the meeting folder, visual.txt and
// the descriptions in progress. Every file write is held in one queue, in the order it was asked
// for: a picture the disk does not take waits, with everything after it, and is written once the
// disk takes it, also after the meeting. visual.txt and meeting.json name only pictures on disk.
import { writeInFolder, writeWhole, type SavedFile } from "../../../folder/files";
import { HeldWrites, troubleOf, type WriteTrouble } from "../../../folder/held";
import { DESCRIPTION_WAIT_MS, imageExtension, photoFileName } from "../../../folder/names";
import { flattenDescription, screenshotLines, visualText } from "../../../folder/visual";
import type { TraceFn } from "../../../audio/mute";
import type { Files } from "../../../platform/platform";
import { failureRecorder } from "../writers/failures";
import { quietTrace, toVisualImage, type AddImage, type Describer, type ImageMime, type VisualEntry } from "./types";

export const VISUAL_DEBOUNCE_MS = 500;

const VISUAL_TEXT = "visual.txt";

/** A picture's bytes, or visual.txt as it stands when its turn comes. */
type Piece = { file: string; bytes: Uint8Array } | { file: typeof VISUAL_TEXT };

interface Meeting {
  folder: string | undefined;
  /** Whether the folder was made for this meeting's first write. */
  created: boolean;
  counter: number;
  /** The meeting's records, kept for its held writes once a new meeting starts. */
  list: readonly VisualEntry[];
  /** The pictures whose files are on disk. */
  saved: Set<string>;
  /** visual.txt as last written. */
  written: string | undefined;
  writes: HeldWrites<Piece>;
  /** Why the latest write failed, while pieces are held. */
  trouble: WriteTrouble | undefined;
  photoFailures: ReturnType<typeof failureRecorder>;
  textFailures: ReturnType<typeof failureRecorder>;
}

/** A file of the meeting's pictures not on disk yet, and why. */
export interface HeldPicture extends SavedFile {
  file: string;
}

/** What of the running meeting's pictures is on disk. */
export interface PicturesSaved {
  /** The pictures whose files are on disk, in the order they were taken. */
  entries: readonly VisualEntry[];
  /** The files held because the disk did not take them (visual.txt among them while it waits). */
  held: readonly HeldPicture[];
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
  /** This meeting and those before it whose held writes may still wait for the disk. */
  private meetings = new Set<Meeting>();
  private savedState: PicturesSaved = { entries: [], held: [] };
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

  saved = (): PicturesSaved => this.savedState;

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
    void m.writes.add({ file: entry.file, bytes });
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

  /**
   * The records of the pictures on disk once the descriptions in progress have ended (or 15 s
   * passed) and visual.txt was tried.
   */
  async settle(): Promise<readonly VisualEntry[]> {
    const waiting = [...this.inProgress];
    if (waiting.length > 0) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const limit = new Promise<void>((done) => (timer = setTimeout(done, DESCRIPTION_WAIT_MS)));
      await Promise.race([Promise.allSettled(waiting), limit]);
      clearTimeout(timer);
    }
    await this.flush();
    return this.onDisk(this.meeting);
  }

  /** A picture of the meeting: from the disk, or the bytes held while the disk has not taken them. */
  async readImage(file: string): Promise<Uint8Array | undefined> {
    const m = this.meeting;
    if (!m.folder || !this.list.some((entry) => entry.file === file)) return undefined;
    const held = m.writes.held.find((piece) => piece.file === file);
    if (held && "bytes" in held) return held.bytes;
    return this.files.readFile(`${m.folder}/${file}`).catch(() => undefined);
  }

  /** Queues visual.txt as it stands now (unless it waits at the end of the queue already), then waits for this attempt of the queue. */
  flush(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    const m = this.meeting;
    if (!m.folder) return Promise.resolve();
    const held = m.writes.held;
    const waiting = held.length > 1 && held.at(-1)!.file === VISUAL_TEXT;
    return waiting ? m.writes.drain() : m.writes.add({ file: VISUAL_TEXT });
  }

  /** Settles once no picture and no visual.txt waits for the disk (at once when none does). */
  whenWritten(): Promise<void> {
    return Promise.all([...this.meetings].map((m) => m.writes.whenWritten())).then(() => undefined);
  }

  /** Forgets what the disk has not taken (the user chose to throw it away). */
  drop(): void {
    for (const m of this.meetings) m.writes.drop();
    this.meetings.clear();
    this.meetings.add(this.meeting);
    this.meeting.trouble = undefined;
    this.publishSaved();
  }

  /** The session goes: what visual.txt still owes is written. */
  dispose(): void {
    void this.flush();
  }

  /**
   * Writes one piece, making the folder again when it is gone; visual.txt names only the pictures
   * on disk, with their descriptions as they are now.
   */
  private async writePiece(m: Meeting, piece: Piece): Promise<void> {
    const content = "bytes" in piece ? piece.bytes : visualText(this.onDisk(m).map(toVisualImage));
    if (content === "" || content === m.written) return;
    // Made before the first write, as the meeting's other writers do: a first write that found it
    // missing just while another writer made it would be taken as failed, and held.
    if (!m.created) {
      await this.files.mkdir(m.folder!, { recursive: true });
      m.created = true;
    }
    await writeInFolder(this.files, m.folder!, () => writeWhole(this.files, `${m.folder}/${piece.file}`, content));
    if (typeof content === "string") m.written = content;
  }

  /** The records whose pictures are on disk. */
  private onDisk(m: Meeting): VisualEntry[] {
    return m.list.filter((entry) => m.saved.has(entry.file));
  }

  private publishSaved(): void {
    const m = this.meeting;
    // Pieces on their way with nothing failed are not held back: only a failure holds them.
    const trouble = m.trouble;
    const files = trouble ? [...new Set(m.writes.held.map((piece) => piece.file))] : [];
    this.savedState = {
      entries: this.onDisk(m),
      held: files.map((file) => ({ file, path: undefined, failed: true, trouble })),
    };
    for (const listener of [...this.listeners]) listener();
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
    this.meeting.list = list;
    // visual.txt follows its text 500 ms after the last change.
    const text = visualText(list.map(toVisualImage));
    if (this.meeting.folder && text !== this.shownText) {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => void this.flush(), VISUAL_DEBOUNCE_MS);
    }
    this.shownText = text;
    this.publishSaved();
  }

  private safeTrace(type: string, data: Record<string, unknown>): void {
    quietTrace(this.trace)(type, data);
  }

  private fresh(folder: string | undefined): Meeting {
    const trace = () => (type: string, data?: Record<string, unknown>) => this.safeTrace(type, data ?? {});
    // Meetings before that hold nothing are done with.
    for (const before of this.meetings) if (before.writes.held.length === 0) this.meetings.delete(before);
    const m: Meeting = {
      folder,
      created: false,
      counter: 0,
      list: [],
      saved: new Set(),
      written: undefined,
      trouble: undefined,
      writes: new HeldWrites<Piece>(
        (piece) => this.writePiece(m, piece),
        (error, held) => {
          (held[0].file === VISUAL_TEXT ? m.textFailures : m.photoFailures).record(error);
          m.trouble = troubleOf(error);
          if (m === this.meeting) this.publishSaved();
        },
        (piece) => {
          if (piece.file !== VISUAL_TEXT) m.saved.add(piece.file);
          if (m.writes.held.length === 0) m.trouble = undefined;
          if (m === this.meeting) this.publishSaved();
        },
      ),
      photoFailures: failureRecorder("photo", "[useVisualContext] photo write failed:", trace),
      textFailures: failureRecorder("visual", "[useVisualContext] write failed:", trace),
    };
    this.meetings.add(m);
    return m;
  }
}
