// The meeting's sound: both sides taken by the capture helper, the microphone and the computer's sound
// on one timeline, delivered through the system-sound bridge as 16-bit frames of two channels at 24 kHz.
// The page plays nothing and runs no audio graph: each side's samples go, as they come, to its
// recorder, its level bar and live transcription (the native live sessions' 100 ms parcels at 16 kHz,
// or the hosted relay's 20 ms frames). A page held up on a busy machine takes the sound late, never
// less of it: everything the bridge delivered is recorded and sent. While the meeting runs, whether
// each side's sound arrives, and why not, is watched and told (soundHealth.ts); the microphone the
// helper records is told with it.
import type { Platform } from "../platform/platform";
import { markMuted, markUnmuted, type MuteUpdater, type TraceFn } from "./mute";
import { PARCEL_BYTES, Parceller } from "./parceller";
import { PcmFramer } from "./pcmFramer";
import { endRecorderOnNode, RECORDER_END_LIMIT_MS, type CaptureNode } from "./recorder";
import { SIDE_RATE, SideFeed, toFloat } from "./sideFeed";
import { SoundWatch, type SoundHealth } from "./soundHealth";

export type Leg = "you" | "them";

export interface AudioSource {
  kind: "meeting";
  /** The sound server's name of the microphone chosen for the meeting, by which the capture helper finds it; "" for the system's default one. */
  deviceId: string;
  /** Its description, as the list shows it ("" for the default one). */
  micLabel: string;
  includeMic: boolean;
}

/** Bytes of one frame: the microphone's sample, then the computer's sound's. */
export const FRAME_BYTES = 4;
/** How often, while the meeting runs, whether the sound arrives is looked at. */
export const SOUND_CHECK_MS = 1_000;
/** How long the start waits for the first sound before it gives up. */
export const FIRST_SOUND_LIMIT_MS = 15_000;
/**
 * At Stop, the longest the wait for the rest of the sound up to the press may go without any sound
 * coming: a page held up on a busy machine (minutes of it to take after the machine stood still) takes
 * it late, not less of it, for as long as it keeps coming.
 */
export const SOUND_END_LIMIT_MS = 30_000;

export interface MeetingSoundOptions {
  /** Each side recorded apart; else one recording of both together. */
  dual: boolean;
  /** The microphone's source name, "" for the system's default one. */
  mic: string;
  trace: TraceFn;
  onMicMute: MuteUpdater;
  /** Whether each side's sound arrives, told at each change while the meeting runs. */
  onSound?: (health: SoundHealth) => void;
  /** Live transcription's 100 ms parcels of each side, when the native live sessions transcribe. */
  onParcel?: (leg: Leg, parcel: Uint8Array) => void;
  /** 20 ms frames on each side's PCM port, for the hosted relay workers. */
  frames?: boolean;
}

export interface MeetingSound {
  /** The "you" side (both sides together when not dual). */
  node: CaptureNode;
  themNode: CaptureNode | null;
  /**
   * The Stop was pressed now: asks the helper to stop, takes all it delivered up to the press (a page
   * held up takes it late), then ends the recorders' runs with all they got; call before `stop`.
   */
  drainSystem(): Promise<void>;
  stop(): void;
}

/** What the direct session asks for: its sides' parcels go to the native live sessions. */
export type DirectAudioOptions = Omit<MeetingSoundOptions, "frames" | "onParcel"> & Required<Pick<MeetingSoundOptions, "onParcel" | "onSound">>;
export type DirectAudio = MeetingSound;

export function openDirectAudio(options: DirectAudioOptions, platform: Platform): Promise<DirectAudio> {
  return openMeetingSound(options, platform);
}

/** The helper could not start: `name` is its reason ("no-mic", ...), or "spawn_failed" when the bridge could not start it. */
export class SoundStartError extends Error {
  constructor(reason: string) {
    super(`The sound could not be captured (${reason})`);
    this.name = reason;
  }
}

/** A meeting's status line from the bridge (a JSON string, or its object). */
function statusOf(payload: unknown): Record<string, unknown> | undefined {
  let data = payload;
  if (typeof payload === "string") {
    try {
      data = JSON.parse(payload);
    } catch {
      return undefined;
    }
  }
  return typeof data === "object" && data !== null ? (data as Record<string, unknown>) : undefined;
}

/**
 * When the sound the page has taken so far was heard, in milliseconds of the monotonic clock: the
 * first sound's arrival and the sound since, never later than now. The bridge hands the sound and the
 * helper's status lines on in the order the helper wrote them, so a status line is timed by the sound
 * before it; a busy page that takes both late still places the line where it happened.
 */
export class SoundClock {
  private first: number | undefined;
  /**
   * When the sound's first frame was heard, as early as what came says: no frame comes before it was
   * heard, and the first piece holds sound heard before it came.
   */
  private origin = Number.POSITIVE_INFINITY;
  /** The sound's frames taken so far (or dropped on the way). */
  frames = 0;

  constructor(private readonly now: () => number = () => performance.now()) {}

  /** `frames` more of the sound's frames came (or were dropped on the way). */
  took(frames: number): void {
    const now = this.now();
    this.first ??= now;
    this.frames += frames;
    this.origin = Math.min(this.origin, now - (this.frames * 1000) / SIDE_RATE);
  }

  at(): number {
    const now = this.now();
    return this.first === undefined ? now : Math.min(now, this.first + (this.frames * 1000) / SIDE_RATE);
  }

  /** How many of the sound's frames were heard by now: the helper's timeline keeps pace with the present. */
  framesByNow(): number {
    return this.first === undefined ? 0 : Math.round(((this.now() - this.origin) * SIDE_RATE) / 1000);
  }
}

/** Splits frames into the two sides; bytes of a frame cut off at the end of a piece wait for the next. */
export class FrameSplitter {
  private carried = new Uint8Array(0);

  split(piece: Uint8Array): [Int16Array, Int16Array] {
    let bytes = piece;
    if (this.carried.length > 0) {
      bytes = new Uint8Array(this.carried.length + piece.length);
      bytes.set(this.carried);
      bytes.set(piece, this.carried.length);
    }
    const frames = Math.floor(bytes.length / FRAME_BYTES);
    this.carried = bytes.slice(frames * FRAME_BYTES);
    const view = new DataView(bytes.buffer, bytes.byteOffset, frames * FRAME_BYTES);
    const you = new Int16Array(frames);
    const them = new Int16Array(frames);
    for (let k = 0; k < frames; k++) {
      you[k] = view.getInt16(k * FRAME_BYTES, true);
      them[k] = view.getInt16(k * FRAME_BYTES + 2, true);
    }
    return [you, them];
  }
}

/** Both sides as one: what a recording of the meeting without the dual mode holds. */
export function together(you: Int16Array, them: Int16Array): Int16Array {
  const out = new Int16Array(you.length);
  for (let k = 0; k < you.length; k++) out[k] = Math.max(-32_768, Math.min(32_767, you[k] + them[k]));
  return out;
}

/** Each leg's 16 kHz parcels for live transcription. */
function transcriber(legs: Leg[], onParcel: (leg: Leg, parcel: Uint8Array) => void): (sides: Int16Array[]) => void {
  const framers = legs.map((leg) => {
    const parceller = new Parceller((parcel) => onParcel(leg, parcel));
    const port = { postMessage: (message: unknown) => message instanceof ArrayBuffer && parceller.push(message) };
    return new PcmFramer(SIDE_RATE, 16_000, port, { framesPerPost: PARCEL_BYTES / 640 });
  });
  return (sides) => framers.forEach((framer, k) => framer.process(toFloat(sides[k])));
}

/**
 * Connects the helper through the bridge and settles once its first sound has come (the meeting's
 * recordings start there), or fails when the helper cannot start or no sound comes in time.
 */
export async function openMeetingSound(options: MeetingSoundOptions, platform: Platform): Promise<MeetingSound> {
  const { dual, mic, trace, onMicMute, onParcel, frames, onSound } = options;
  const you = new SideFeed({ frames });
  const them = dual ? new SideFeed({ frames }) : null;
  const feeds = them ? [you, them] : [you];
  const transcribe = onParcel && transcriber(dual ? ["you", "them"] : ["you"], onParcel);
  const splitter = new FrameSplitter();
  const clock = new SoundClock();

  let heard: () => void = () => undefined;
  let failed: (error: Error) => void = () => undefined;
  const firstSound = new Promise<void>((resolve, reject) => {
    heard = resolve;
    failed = reject;
  });
  const watch = new SoundWatch(performance.now());
  let told: SoundHealth | undefined;
  const tell = () => {
    const health = watch.health(performance.now());
    if (health !== told) onSound?.((told = health));
  };
  let checks: ReturnType<typeof setInterval> | undefined;
  const stopChecks = () => clearInterval(checks);
  // The bridge ends the sound with an empty piece, once the helper has stopped and all it wrote is sent.
  let endSound: () => void = () => undefined;
  let endAsked = false;
  // The frames heard up to the Stop's press: the recordings and the live text end there. What the
  // helper records after it, until the stop reaches it (seconds on a busy machine), was heard after
  // the meeting ended.
  let pressFrame: number | undefined;
  const soundEnded = new Promise<true>((end) => (endSound = () => end(true)));
  // Told at each piece of sound while the Stop waits for the rest of it.
  let soundCame: () => void = () => undefined;
  const channel = platform.channel((data) => {
    if (data.byteLength === 0) {
      // An end nobody asked for: the helper could not be kept running, and no more sound comes.
      if (!endAsked) {
        trace("system_sound", { at: "end", asked: false });
        watch.ended();
        tell();
      }
      return endSound();
    }
    const [allMine, allTheirs] = splitter.split(data);
    if (allMine.length === 0) return;
    const kept = pressFrame === undefined ? allMine.length : Math.max(0, Math.min(allMine.length, pressFrame - clock.frames));
    clock.took(allMine.length);
    watch.frames(clock.at());
    soundCame();
    if (kept === 0) return;
    const [mine, theirs] = [allMine.subarray(0, kept), allTheirs.subarray(0, kept)];
    const sides = them ? [mine, theirs] : [together(mine, theirs)];
    feeds.forEach((feed, k) => feed.push(sides[k]));
    transcribe?.(sides);
    heard();
  });
  const unlisten = await platform
    .listen("meeting:system_status", (payload) => {
      const status = statusOf(payload);
      if (!status) return;
      if (status.event === "mic_muted") onMicMute((state) => (status.muted === true ? markMuted : markUnmuted)(state, clock.at()));
      // What the helper said of the microphone's mute ends with it: the next one says at once if it is muted.
      else if (status.event === "helper-ended") onMicMute((state) => markUnmuted(state, clock.at()));
      else if (status.event === "dropped" && typeof status.bytes === "number") clock.took(status.bytes / FRAME_BYTES);
      else if (status.event === "gap" && (status.side === "you" || status.side === "them") && typeof status.seconds === "number") {
        // The computer's sound's gaps are its own recording's when the sides are apart; one recording of both has both's.
        (them && status.side === "them" ? them : you).gap(status.side, Math.round(status.seconds * SIDE_RATE));
      }
      else if (status.event === "error" || status.event === "spawn_failed") failed(new SoundStartError(String(status.reason ?? status.event)));
      watch.status(status, performance.now());
      if (checks !== undefined) tell();
    })
    .catch(() => () => undefined);

  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    stopChecks();
    platform.invoke("meeting_system_disconnect").catch(() => undefined);
    channel.close();
    unlisten();
    for (const feed of feeds) feed.close();
    onMicMute((state) => markUnmuted(state, clock.at()));
  };
  try {
    trace("startup_step", { step: "sound", at: "enter" });
    await platform.invoke("meeting_system_connect", { channel: channel.id, mic: mic || null });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error("No sound came from the microphone or the computer")), FIRST_SOUND_LIMIT_MS)));
    await Promise.race([firstSound, late]).finally(() => clearTimeout(timer));
    trace("startup_step", { step: "sound", at: "ok" });
    tell();
    checks = setInterval(tell, SOUND_CHECK_MS);
  } catch (error) {
    stop();
    throw error;
  }

  const drainSystem = async () => {
    endAsked = true;
    pressFrame ??= clock.framesByNow();
    stopChecks();
    for (const feed of feeds) feed.endAsked();
    platform.invoke("meeting_system_disconnect").catch(() => undefined);
    // All the sound up to the press is in once its frames are, or once the bridge ended the sound.
    const came = await new Promise<boolean>((settle) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const wait = () => {
        clearTimeout(timer);
        if (clock.frames >= pressFrame!) return settle(true);
        timer = setTimeout(() => settle(false), SOUND_END_LIMIT_MS);
      };
      soundCame = wait;
      void soundEnded.then(() => {
        clearTimeout(timer);
        settle(true);
      });
      wait();
    });
    soundCame = () => undefined;
    if (!came) trace("system_sound", { at: "end", came: false });
    await Promise.all(feeds.map((feed) => endRecorderOnNode(feed, RECORDER_END_LIMIT_MS)));
  };
  return { node: you, themNode: them, drainSystem, stop };
}
