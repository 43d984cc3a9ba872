// Whether the audio context keeps to the wall clock. On a machine too busy for the web engine's audio
// thread the context stops rendering for seconds, then renders the blocks it missed in a burst, or
// part of them and never the rest. What it renders in the burst is mostly kept (the web view's
// microphone queue holds that sound, the player the computer's); what it never renders is missing
// from the microphone's recording, and both recordings are that much shorter than the meeting (the
// player makes up the computer's sound in its pauses). The page cannot get that sound back, but it
// can see each stall by reading the context's time against the wall clock, so the meeting's trace
// and its recap say how much is missing.
import type { TraceFn } from "./mute";

/** A stall the context has come out of. */
export interface Stall {
  /** How far the context fell behind the wall clock (s). */
  seconds: number;
  /** Of that, how much it never rendered: the recordings are this much shorter than the meeting (s). */
  unrendered: number;
}

/** The context held for longer than this (ms) stalled: the web view's queues hold less. */
const STALL_MS = 500;
/** A lag that stays within this (ms) is steady: the context runs at its pace again. */
const STEADY_MS = 50;
/** A stalled context whose lag stays steady this long (ms) rendered all it ever will of the stall. */
const SETTLED_MS = 1_000;
/** Less time lost than this (ms) is the readings' own unevenness: the context's time moves a buffer at a time. */
const UNEVEN_MS = 100;
/** How often the driver reads the two clocks (ms). */
export const STALL_READ_MS = 250;

/** Takes readings of the wall clock (ms) and the context's time (s) taken together, and finds the stalls between them. */
export class StallWatch {
  private first: { wall: number; context: number } | undefined;
  /** The least the context was behind the wall clock since the first reading, after the last stall it never made up. */
  private base = Infinity;
  /** While stalled: the most the context fell behind, and since when its lag has been steady. */
  private stall: { peak: number; steadyLag: number; steadySince: number } | undefined;
  /** The least and the latest lag: the context's time lost over all the readings. */
  private lowest = Infinity;
  private latest = 0;
  /** The wall-clock and context time the readings span (ms). */
  private spanned = { wall: 0, context: 0 };

  /** One reading; answers the stall it ended, if any. */
  see(wall: number, context: number): Stall | undefined {
    this.first ??= { wall, context };
    const lag = wall - this.first.wall - (context - this.first.context) * 1000;
    this.base = Math.min(this.base, lag);
    this.lowest = Math.min(this.lowest, lag);
    this.latest = lag;
    this.spanned = { wall: wall - this.first.wall, context: (context - this.first.context) * 1000 };
    const held = lag - this.base;
    if (!this.stall) {
      if (held > STALL_MS) this.stall = { peak: held, steadyLag: lag, steadySince: wall };
      return undefined;
    }
    const stall = this.stall;
    stall.peak = Math.max(stall.peak, held);
    if (held <= STALL_MS / 2) return this.ended(0);
    if (Math.abs(lag - stall.steadyLag) > STEADY_MS) {
      stall.steadyLag = lag;
      stall.steadySince = wall;
    } else if (wall - stall.steadySince >= SETTLED_MS) {
      // Running at its pace again without having rendered the rest: the context's time lost it.
      this.base = lag;
      return this.ended(held);
    }
    return undefined;
  }

  /**
   * The seconds of wall-clock and context time the readings spanned, and how much the context never
   * rendered: how far it fell behind since it was furthest ahead, all its stalls together (those it
   * made up but for less than STALL_MS too).
   */
  get total(): { wall: number; context: number; unrendered: number } {
    const lost = this.first ? this.latest - this.lowest : 0;
    return { wall: this.spanned.wall / 1000, context: this.spanned.context / 1000, unrendered: lost < UNEVEN_MS ? 0 : lost / 1000 };
  }

  /** The stall still going on when the readings end: none of it was rendered. */
  end(): Stall | undefined {
    return this.stall && this.ended(this.stall.peak);
  }

  private ended(unrendered: number): Stall {
    const seconds = this.stall!.peak / 1000;
    this.stall = undefined;
    return { seconds, unrendered: unrendered / 1000 };
  }
}

const hundredths = (seconds: number) => Math.round(seconds * 100) / 100;

/**
 * Traces each stall of a running context as "audio_stall" {seconds, unrenderedSeconds}, and at the
 * end the time it ran against the wall clock as "audio_clock" {wallSeconds, contextSeconds,
 * unrenderedSeconds}; the result stops watching.
 */
export function watchStalls(context: BaseAudioContext, trace: TraceFn, now: () => number = () => performance.now()): () => void {
  const watch = new StallWatch();
  const tell = (stall: Stall | undefined) => stall && trace("audio_stall", { seconds: hundredths(stall.seconds), unrenderedSeconds: hundredths(stall.unrendered) });
  // Before its first block the context's time stands still at 0, which is no stall.
  const timer = setInterval(() => context.currentTime > 0 && tell(watch.see(now(), context.currentTime)), STALL_READ_MS);
  return () => {
    clearInterval(timer);
    tell(watch.end());
    const { wall, context: ran, unrendered } = watch.total;
    trace("audio_clock", { wallSeconds: hundredths(wall), contextSeconds: hundredths(ran), unrenderedSeconds: hundredths(unrendered) });
  };
}
