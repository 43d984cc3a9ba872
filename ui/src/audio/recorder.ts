// The recorder's UI side: runs the MP3 worker on a capture node's frames and appends its chunks to
// the leg's file in the meeting folder, one after another. A chunk the disk does not take (a full
// disk, a folder that cannot be written) is kept, with every chunk after it, and written in order
// once the disk takes it, so the file never has a hole that would shift the sound after it.
import { NOTHING_SAVED, writeInFolder, type SavedFile } from "../folder/files";
import { HeldWrites, troubleOf, type WriteTrouble } from "../folder/held";
import type { Files } from "../platform/platform";
import type { TraceFn } from "./mute";
import { SIDE_RATE } from "./sideFeed";

export interface RecorderWorker {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

/** A side's node that feeds the recorder (see SideFeed). */
export interface CaptureNode {
  /** Seconds of sound it holds for the recorder that has not come yet (the recording starts with them). */
  heldSeconds?(): number;
  context: { state: string };
  port: {
    postMessage(message: unknown, transfer?: Transferable[]): void;
    addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
    removeEventListener(type: "message", listener: (event: MessageEvent) => void): void;
    start(): void;
  };
}

/** The longest a recorder's node takes to end a run. */
export const RECORDER_END_LIMIT_MS = 500;

/**
 * Has the node end its recorder's run (see PcmFramer): what it holds goes to the worker, then the
 * mark the worker ends on. Settles on the node's answer, after `limitMs`, or at once when its graph
 * is closed (it answers nothing then).
 */
export function endRecorderOnNode(node: CaptureNode, limitMs: number): Promise<void> {
  if (node.context.state === "closed") return Promise.resolve();
  return new Promise((ended) => {
    const done = () => {
      clearTimeout(timer);
      node.port.removeEventListener("message", onMessage);
      ended();
    };
    const onMessage = (event: MessageEvent) => (event.data as { type?: unknown } | null)?.type === "recorder-ended" && done();
    const timer = setTimeout(done, limitMs);
    node.port.addEventListener("message", onMessage);
    node.port.start();
    node.port.postMessage({ type: "end-recorder" });
  });
}

export function createRecorderWorker(): RecorderWorker {
  return new Worker(new URL("./recorder-worker.ts", import.meta.url), { type: "module", name: "recorder-worker" });
}

interface Run {
  bytes: number;
  writeErrors: number;
  target: string;
}

interface Chunk {
  bytes: Uint8Array;
  run: Run;
}

interface Meeting {
  folder: string;
  path: string;
  folderCreated: boolean;
  /** A chunk of this meeting reached the file. */
  written: boolean;
  /** The bytes of the file that the chunks written make. */
  length: number;
  /** The file went (its folder was removed during the meeting) and started over: what it held is lost. */
  startedOver: boolean;
  /** The chunks not on disk yet, written in order as the disk takes them. */
  chunks: HeldWrites<Chunk>;
  /** Why the latest write failed, until a write succeeds. */
  trouble?: WriteTrouble;
}

export interface RecorderRun {
  stop(): void;
}

export class AudioRecorder {
  private meeting: Meeting | undefined;
  private readonly meetings = new Set<Meeting>();
  /** Each run until its worker has handed over its last chunk. */
  private readonly unfinished = new Set<Promise<void>>();

  constructor(
    private readonly files: Files,
    private readonly trace: TraceFn,
    private readonly onSaved: (saved: SavedFile) => void,
    private readonly createWorker: () => RecorderWorker = createRecorderWorker,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /**
   * A new meeting folder or file: a fresh write queue, the folder not yet made, nothing saved. What
   * the meeting before still holds goes on being written.
   */
  setMeeting(folder: string, fileName: string): void {
    const path = `${folder}/${fileName}`;
    if (this.meeting?.path === path) return;
    const meeting: Meeting = {
      folder,
      path,
      folderCreated: false,
      written: false,
      length: 0,
      startedOver: false,
      chunks: new HeldWrites<Chunk>(
        (chunk) => this.write(meeting, chunk),
        (error, held) => this.failed(meeting, error, held),
        () => this.report(meeting),
      ),
    };
    this.meetings.add(meeting);
    this.meeting = meeting;
    this.onSaved(NOTHING_SAVED);
  }

  /** Settles once every run has handed over its last chunk and every chunk is on disk, or dropped. */
  async whenWritten(): Promise<void> {
    await Promise.all(this.unfinished);
    await Promise.all([...this.meetings].map((m) => m.chunks.whenWritten()));
  }

  /** Forgets the chunks that are not on disk yet, of every meeting, and tries them no more. */
  drop(): void {
    for (const m of this.meetings) m.chunks.drop();
    if (this.meeting) this.report(this.meeting);
  }

  /** Starts a run on the node; its chunks go to the current meeting's file. */
  start(node: CaptureNode, target: string): RecorderRun {
    const meeting = this.meeting;
    if (!meeting) throw new Error("the recorder has no meeting folder");
    const run = { bytes: 0, startedAt: this.now(), writeErrors: 0, target };
    const held = node.heldSeconds?.() ?? 0;
    this.trace("recording", { at: "start", target, ...(held > 0 ? { heldSeconds: Math.round(held * 100) / 100 } : {}) });
    const worker = this.createWorker();
    let finish!: () => void;
    const finished = new Promise<void>((done) => (finish = done));
    this.unfinished.add(finished);
    void finished.then(() => this.unfinished.delete(finished));
    // The node tells the run here once it has marked the run's end to the worker, whoever asked it
    // (the meeting's sound does as it ends): the recording is whole from here on, and its stop is
    // traced now, with the sound the run got against the wall clock from its first sound to the end.
    const ended = new MessageChannel();
    let marked = false;
    let stopped = false;
    let limit: ReturnType<typeof setTimeout> | undefined;
    // The run as it stood when its stop was asked: what its stop line counts.
    let asked: { at: number; bytes: number; writeErrors: number } | undefined;
    const standing = () => asked ?? { at: this.now(), bytes: run.bytes, writeErrors: run.writeErrors };
    const traceStop = (sound: Record<string, unknown>) => {
      if (stopped) return;
      stopped = true;
      const { at, bytes, writeErrors } = standing();
      this.trace("recording", { at: "stop", target, bytes, seconds: Math.round((at - run.startedAt) / 1000), ...sound, writeErrors });
    };
    ended.port1.onmessage = (event: MessageEvent) => {
      marked = true;
      clearTimeout(limit);
      const { samples, wallSeconds, unrecordedGapSeconds: unrecorded } = (event.data ?? {}) as { samples?: unknown; wallSeconds?: unknown; unrecordedGapSeconds?: Record<string, unknown> };
      const hundredths = (value: number) => Math.round(value * 100) / 100;
      const gaps = typeof unrecorded?.you === "number" && typeof unrecorded.them === "number" ? { unrecordedGapSeconds: { you: hundredths(unrecorded.you), them: hundredths(unrecorded.them) } } : {};
      traceStop(typeof samples === "number" && typeof wallSeconds === "number" ? { soundSeconds: hundredths(samples / SIDE_RATE), wallSeconds: hundredths(wallSeconds), ...gaps } : {});
    };
    worker.onmessage = (event) => {
      const data = event.data as { type?: string; bytes?: ArrayBuffer };
      if (data?.type === "chunk" && data.bytes) void meeting.chunks.add({ bytes: new Uint8Array(data.bytes), run });
      else if (data?.type === "stopped") {
        worker.terminate();
        ended.port1.close();
        finish();
      }
    };
    const frames = new MessageChannel();
    worker.postMessage({ type: "init", pcmPort: frames.port1 }, [frames.port1]);
    node.port.postMessage({ type: "attach-recorder-port", recorderPort: frames.port2, endedPort: ended.port2 }, [frames.port2, ended.port2]);
    return {
      stop: () => {
        if (asked) return;
        asked = standing();
        if (marked) return;
        // The worker ends on the node's mark, behind every frame, and the stop is traced there with the
        // sound the run got; only when no mark comes in time (a graph closed before it was asked, a node
        // that does not answer) is the worker told directly and the stop traced without it.
        if (node.context.state !== "closed") node.port.postMessage({ type: "end-recorder" });
        limit = setTimeout(() => {
          traceStop({});
          worker.postMessage({ type: "stop" });
        }, RECORDER_END_LIMIT_MS);
      },
    };
  }

  private async write(meeting: Meeting, { bytes, run }: Chunk): Promise<void> {
    if (!meeting.folderCreated) {
      await this.files.mkdir(meeting.folder, { recursive: true });
      meeting.folderCreated = true;
    }
    // Once the file is there, a chunk only adds to it, written at the length the chunks before it
    // make: a write that failed part-way may have left a piece of its chunk that the shell could
    // not take back (a share that fails every operation), and the chunk tried again lands over it.
    // A folder removed since is made again (by this write or another writer's) and the file starts
    // over with this chunk. The sound before it is gone, so the recording counts as not saved for
    // the rest of the meeting.
    const there = meeting.written;
    const append = () => this.files.writeFile(meeting.path, bytes, { at: meeting.length, create: !there });
    const startOver = () => {
      // The append failed: the write counts as failed even though the chunk starts the file again.
      if (there) this.countFailure(run);
      meeting.startedOver ||= there;
      meeting.length = 0;
      return this.files.writeFile(meeting.path, bytes, { at: 0 });
    };
    await writeInFolder(this.files, meeting.folder, append, startOver, there ? meeting.path : undefined);
    meeting.written = true;
    meeting.length += bytes.length;
    meeting.trouble = undefined;
    run.bytes += bytes.length;
  }

  /** A chunk the disk did not take stays, with those after it, until a later write takes them. */
  private failed(meeting: Meeting, error: unknown, held: readonly Chunk[]): void {
    console.error("[useAudioRecord] write failed:", error);
    for (const run of new Set(held.map((chunk) => chunk.run))) this.countFailure(run);
    meeting.trouble = troubleOf(error);
    this.report(meeting);
  }

  private countFailure(run: Run): void {
    run.writeErrors += 1;
    if (run.writeErrors === 1) this.trace("recording", { at: "error", target: run.target, stage: "write" });
  }

  private report(meeting: Meeting): void {
    if (this.meeting !== meeting) return;
    // Chunks merely on their way to the disk miss nothing: only those held after a failed write do.
    const trouble = meeting.chunks.held.length > 0 ? meeting.trouble : undefined;
    this.onSaved({
      path: meeting.written ? meeting.path : undefined,
      failed: meeting.startedOver || trouble !== undefined,
      ...(trouble ? { trouble } : {}),
    });
  }
}
