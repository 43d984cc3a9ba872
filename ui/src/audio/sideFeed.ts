// One side of the meeting's sound as the page hands it on: 16-bit samples at 24 kHz, read as a capture
// node by the recorder (every sample, exactly as it came), by the hosted relay worker (20 ms frames on
// its PCM port) and by the level bar (its peak on the own port while metering is on).
//
// Sound that comes before a recorder is there is held for it, so a recording starts with the meeting's
// first sound whenever the recorder starts. Asked {type: "end-recorder"}, the feed marks the end on the
// recorder's port behind every sample it sent there ({type: "end"}), tells the run on its `endedPort`
// how much sound the run got against the wall clock, and how much of the silence put in for lost sound
// never reached it ({type: "ended", samples, wallSeconds, unrecordedGapSeconds: {you, them}}), lets go
// of both ports and answers {type: "recorder-ended"} on its own port. A feed closed with its recorder
// still running ends the run the same way.
//
// The helper says each stretch of silence it puts in for a side (a gap) before the silence itself, so
// a gap told to the feed lies in the samples that come after it. The part of a gap the run did not get
// (the recording ended first) is missing from the recording's length too: counted once, not twice.
import type { Leg } from "./meetingSound";
import { PcmFramer, type PortLike } from "./pcmFramer";
import type { CaptureNode } from "./recorder";

export const SIDE_RATE = 24_000;
const METER_DECAY = 0.85;
/** Level readings a second while metering. */
const METER_RATE = 30;

type Listener = (event: MessageEvent) => void;

export interface SideFeedOptions {
  /** 20 ms frames for a relay worker's PCM port. */
  frames?: boolean;
  /** Milliseconds on a clock that does not step with the wall clock. */
  now?: () => number;
}

export class SideFeed implements CaptureNode {
  readonly context = { state: "running" };
  readonly port: CaptureNode["port"];
  private readonly listeners = new Set<Listener>();
  private readonly framer: PcmFramer | undefined;
  private readonly now: () => number;
  /** Sound that came before any recorder: the first recorder takes it. */
  private held: Int16Array[] | undefined = [];
  private heldSamples = 0;
  /** Samples pushed so far: where the next one goes. */
  private pushed = 0;
  /** The gaps told, each from where it starts among the samples pushed. */
  private readonly gaps: { side: Leg; from: number; samples: number }[] = [];
  private recorder: { port: PortLike; ended?: PortLike; from: number; samples: number; since: number } | undefined;
  private firstSoundAt: number | undefined;
  /** When the meeting's sound was asked to end: the wall clock's end for every run. */
  private endAskedAt: number | undefined;
  private metering = false;
  private peak = 0;
  private sinceReading = 0;

  constructor({ frames = false, now = () => performance.now() }: SideFeedOptions = {}) {
    this.now = now;
    if (frames) this.framer = new PcmFramer(SIDE_RATE, SIDE_RATE, { postMessage: (message) => this.tell(message) });
    this.port = {
      postMessage: (message) => this.attach(message),
      addEventListener: (_type, listener) => void this.listeners.add(listener),
      removeEventListener: (_type, listener) => void this.listeners.delete(listener),
      start: () => undefined,
    };
  }

  /** Seconds of sound held for the recorder that has not come yet. */
  heldSeconds(): number {
    return this.heldSamples / SIDE_RATE;
  }

  /** The next samples of this side. */
  push(samples: Int16Array): void {
    if (samples.length === 0 || this.context.state === "closed") return;
    this.firstSoundAt ??= this.now();
    this.pushed += samples.length;
    if (this.metering) this.meter(samples);
    if (this.recorder) {
      this.recorder.samples += samples.length;
      const copy = samples.slice();
      this.recorder.port.postMessage(copy.buffer, [copy.buffer]);
    } else if (this.held) {
      this.held.push(samples.slice());
      this.heldSamples += samples.length;
    }
    if (this.framer) this.framer.process(toFloat(samples));
  }

  /** The helper put in `samples` of silence for `side`: they come next. */
  gap(side: Leg, samples: number): void {
    this.gaps.push({ side, from: this.pushed, samples });
  }

  /** The meeting's sound is asked to end now: what comes after is its tail. */
  endAsked(): void {
    this.endAskedAt ??= this.now();
  }

  /** Nothing more comes: a recorder still running ends here, told what it got, as when asked to end. */
  close(): void {
    if (this.context.state === "closed") return;
    if (this.recorder) this.endRecorder();
    this.context.state = "closed";
    this.held = undefined;
  }

  private attach(message: unknown): void {
    if (typeof message !== "object" || message === null) return;
    const { type, on, recorderPort, endedPort } = message as { type?: unknown; on?: unknown; recorderPort?: PortLike; endedPort?: PortLike };
    if (type === "meter" && typeof on === "boolean") this.metering = on;
    else if (type === "attach-recorder-port" && recorderPort) this.startRecorder(recorderPort, endedPort);
    else if (type === "end-recorder") this.endRecorder();
    else this.framer?.attach(message);
  }

  private startRecorder(port: PortLike, ended: PortLike | undefined): void {
    this.recorder = { port, ended, from: this.pushed - this.heldSamples, samples: 0, since: this.firstSoundAt ?? this.now() };
    for (const piece of this.held ?? []) {
      this.recorder.samples += piece.length;
      port.postMessage(piece.buffer, [piece.buffer]);
    }
    this.held = undefined;
    this.heldSamples = 0;
  }

  private endRecorder(): void {
    const run = this.recorder;
    this.recorder = undefined;
    if (run) {
      run.port.postMessage({ type: "end" });
      const wallSeconds = Math.max(0, ((this.endAskedAt ?? this.now()) - run.since) / 1000);
      const unrecordedGapSeconds = { you: 0, them: 0 };
      for (const gap of this.gaps) {
        const within = Math.min(gap.from + gap.samples, run.from + run.samples) - Math.max(gap.from, run.from);
        unrecordedGapSeconds[gap.side] += (gap.samples - Math.max(0, within)) / SIDE_RATE;
      }
      run.ended?.postMessage({ type: "ended", samples: run.samples, wallSeconds, unrecordedGapSeconds });
    }
    this.tell({ type: "recorder-ended" });
  }

  private meter(samples: Int16Array): void {
    let max = 0;
    for (let k = 0; k < samples.length; k++) max = Math.max(max, Math.abs(samples[k]));
    const peak = max / 32_768;
    this.peak = peak > this.peak ? peak : this.peak * METER_DECAY;
    this.sinceReading += samples.length;
    if (this.sinceReading < SIDE_RATE / METER_RATE) return;
    this.sinceReading = 0;
    this.tell({ type: "meter", peak: this.peak });
  }

  private tell(message: unknown): void {
    const event = { data: message } as MessageEvent;
    for (const listener of [...this.listeners]) listener(event);
  }
}

/** 16-bit samples as the framers take them. */
export function toFloat(samples: Int16Array): Float32Array {
  const out = new Float32Array(samples.length);
  for (let k = 0; k < samples.length; k++) out[k] = samples[k] / 32_768;
  return out;
}
