// The recorder's UI side: runs the MP3 worker on a capture node's frames and appends its chunks to
// the leg's file in the meeting folder, one after another on the meeting's write chain.
import { NOTHING_SAVED, writeInFolder, type SavedFile } from "../folder/files";
import type { Files } from "../platform/platform";
import type { TraceFn } from "./mute";

export interface RecorderWorker {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  terminate(): void;
}

/** A "pcm-processor" node that feeds the recorder (see PcmFramer). */
export interface CaptureNode {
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

interface Meeting {
  folder: string;
  path: string;
  folderCreated: boolean;
  /** A chunk of this meeting reached the file. */
  written: boolean;
  /** The file went (its folder was removed during the meeting) and started over: what it held is lost. */
  startedOver: boolean;
  chain: Promise<void>;
}

export interface RecorderRun {
  stop(): void;
}

export class AudioRecorder {
  private meeting: Meeting | undefined;
  /** Each run until its worker has handed over its last chunk and that chunk is written. */
  private readonly unfinished = new Set<Promise<void>>();

  constructor(
    private readonly files: Files,
    private readonly trace: TraceFn,
    private readonly onSaved: (saved: SavedFile) => void,
    private readonly createWorker: () => RecorderWorker = createRecorderWorker,
    private readonly now: () => number = Date.now,
  ) {}

  /** A new meeting folder or file: a fresh write chain, the folder not yet made, nothing saved. */
  setMeeting(folder: string, fileName: string): void {
    const path = `${folder}/${fileName}`;
    if (this.meeting?.path === path) return;
    this.meeting = { folder, path, folderCreated: false, written: false, startedOver: false, chain: Promise.resolve() };
    this.onSaved(NOTHING_SAVED);
  }

  /** Starts a run on the node; its chunks go to the current meeting's file. */
  start(node: CaptureNode, target: string): RecorderRun {
    const meeting = this.meeting;
    if (!meeting) throw new Error("the recorder has no meeting folder");
    const run = { bytes: 0, startedAt: this.now(), writeErrors: 0 };
    this.trace("recording", { at: "start", target });
    const worker = this.createWorker();
    let finish!: () => void;
    const finished = new Promise<void>((done) => (finish = done)).then(() => meeting.chain);
    this.unfinished.add(finished);
    void finished.then(() => this.unfinished.delete(finished));
    // The node tells the run here once it has marked the run's end to the worker, whoever asked it
    // (the graph does as the meeting's sound ends, before it closes).
    const ended = new MessageChannel();
    let marked = false;
    let limit: ReturnType<typeof setTimeout> | undefined;
    ended.port1.onmessage = () => {
      marked = true;
      clearTimeout(limit);
    };
    worker.onmessage = (event) => {
      const data = event.data as { type?: string; bytes?: ArrayBuffer };
      if (data?.type === "chunk" && data.bytes) this.append(meeting, new Uint8Array(data.bytes), run, target);
      else if (data?.type === "stopped") {
        worker.terminate();
        ended.port1.close();
        finish();
      }
    };
    const frames = new MessageChannel();
    worker.postMessage({ type: "init", pcmPort: frames.port1 }, [frames.port1]);
    node.port.postMessage({ type: "attach-recorder-port", recorderPort: frames.port2, endedPort: ended.port2 }, [frames.port2, ended.port2]);
    let stopped = false;
    return {
      stop: () => {
        if (stopped) return;
        stopped = true;
        const seconds = Math.round((this.now() - run.startedAt) / 1000);
        this.trace("recording", { at: "stop", target, bytes: run.bytes, seconds, writeErrors: run.writeErrors });
        if (marked) return;
        // The worker ends on the node's mark, behind every frame; only when no mark comes in time
        // (a graph closed before it was asked, a node that does not answer) is it told directly.
        if (node.context.state !== "closed") node.port.postMessage({ type: "end-recorder" });
        limit = setTimeout(() => worker.postMessage({ type: "stop" }), RECORDER_END_LIMIT_MS);
      },
    };
  }

  /** Settles once every run has ended and its last chunk is written (or failed). */
  whenWritten(): Promise<void> {
    return Promise.all(this.unfinished).then(() => undefined);
  }

  private append(meeting: Meeting, bytes: Uint8Array, run: { bytes: number; writeErrors: number }, target: string): void {
    meeting.chain = meeting.chain.then(async () => {
      try {
        if (!meeting.folderCreated) {
          await this.files.mkdir(meeting.folder, { recursive: true });
          meeting.folderCreated = true;
        }
        // Once the file is there, a chunk only adds to it. A folder removed since is made again (by
        // this write or another writer's) and the file starts over with this chunk. The sound
        // before it is gone, so the recording counts as not saved for the rest of the meeting.
        const there = meeting.written;
        const append = () => this.files.writeFile(meeting.path, bytes, { append: true, create: !there });
        const startOver = () => {
          meeting.startedOver ||= there;
          return this.files.writeFile(meeting.path, bytes, { append: true });
        };
        await writeInFolder(this.files, meeting.folder, append, startOver, there ? meeting.path : undefined);
        meeting.written = true;
        run.bytes += bytes.length;
        if (this.meeting === meeting) this.onSaved({ path: meeting.path, failed: meeting.startedOver });
      } catch (error) {
        // The chunk is dropped; later chunks are appended as usual.
        if (this.meeting === meeting) this.onSaved({ path: undefined, failed: true });
        console.error("[useAudioRecord] write failed:", error);
        run.writeErrors += 1;
        if (run.writeErrors === 1) this.trace("recording", { at: "error", target, stage: "write" });
      }
    });
  }
}
