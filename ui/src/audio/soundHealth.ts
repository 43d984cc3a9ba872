// Whether each side's sound is arriving while the meeting runs, and if not, why: from the bridge's and
// the capture helper's status lines and from the frames as they come. Frames keep coming while one side
// delivers nothing (the helper fills that side with silence and says so in `gap` lines), so a side
// whose gaps keep coming counts as missing; and a page held up takes the sound late, so the sound
// counts as stalled by how far behind the present it reaches, not by when frames last came. Pure: the
// meeting's sound feeds it and asks it again on a timer; the screens show what it says.
import type { Leg } from "./meetingSound";

/** Why a side's sound is not arriving, most telling first. */
export const SOUND_TROUBLES = ["ended", "server", "helper", "no-mic", "missing", "stalled"] as const;
export type SoundTrouble = (typeof SOUND_TROUBLES)[number];

/** The microphone the helper records, as the sound server names it. */
export interface MicInUse {
  /** The source's name, by which it is chosen. */
  name: string;
  description: string;
  /** False when the microphone chosen is not there and this one is recorded instead. */
  chosen: boolean;
}

export interface SoundHealth {
  /** Why each side's sound is not arriving now; null while it arrives. */
  trouble: Record<Leg, SoundTrouble | null>;
  /** The microphone recorded; null while there is none; undefined until the helper said. */
  mic: MicInUse | null | undefined;
  /** The microphone recorded last, also once it is gone. */
  lastMic: MicInUse | undefined;
}

export const SOUND_ARRIVING: SoundHealth = { trouble: { you: null, them: null }, mic: undefined, lastMic: undefined };

/** The sound taken reaches this far behind the present: it has stopped coming. */
export const STALLED_AFTER_MS = 3_000;
/** A side filled with silence this long, its gaps following one another, is missing. */
export const MISSING_AFTER_MS = 3_000;
/** Gaps closer together than this follow one another (the helper fills a side many times a second). */
export const GAPS_APART_MS = 2_000;

const BOTH: readonly Leg[] = ["you", "them"];

/** A status line's fields, when it is one of the helper's or the bridge's own. */
export type SoundStatus = Record<string, unknown>;

function micOf(status: SoundStatus): MicInUse | null {
  if (typeof status.name !== "string") return null;
  return { name: status.name, description: typeof status.description === "string" ? status.description : status.name, chosen: status.chosen !== false };
}

/** A side's gaps that followed one another: when the last came, and the silence they put in. */
interface GapRun {
  lastAt: number;
  ms: number;
}

export class SoundWatch {
  /** Each side's troubles that hold now. */
  private readonly troubles: Record<Leg, Set<SoundTrouble>> = { you: new Set(), them: new Set() };
  private readonly gaps: Record<Leg, GapRun | undefined> = { you: undefined, them: undefined };
  private mic: MicInUse | null | undefined;
  private lastMic: MicInUse | undefined;
  /** The moment the sound taken so far reaches. */
  private soundUntil: number;
  private shown: SoundHealth = SOUND_ARRIVING;

  /** `now`: when the sound first came. */
  constructor(now: number) {
    this.soundUntil = now;
  }

  /** Frames came, the sound taken now reaching `until` (no later than the present). */
  frames(until: number): void {
    this.soundUntil = Math.max(this.soundUntil, until);
    // Sound from a helper started again: it records on. Not so while the server is gone: the helper
    // fills that time with silence as it passes, and says when the server is back.
    for (const leg of BOTH) this.troubles[leg].delete("helper");
  }

  /** One status line of the bridge or the helper, come at `now`. */
  status(status: SoundStatus, now: number): void {
    switch (status.event) {
      case "gap":
        return this.gap(status, now);
      case "helper-ended":
        // What the helper said of the server ends with it: it may have ended before the server was back,
        // and the next one says anew, once it runs, whether the server is there.
        for (const leg of BOTH) this.troubles[leg].delete("server");
        return this.both(status.restarting === true ? "helper" : "ended");
      case "server-lost":
        return this.both("server");
      case "server-back":
        return BOTH.forEach((leg) => this.troubles[leg].delete("server"));
      case "mic":
        this.mic = micOf(status);
        this.lastMic = this.mic ?? this.lastMic;
        if (this.mic) this.troubles.you.delete("no-mic");
        else this.troubles.you.add("no-mic");
        return;
    }
  }

  /** The bridge ended the sound while the meeting still runs: no more comes. */
  ended(): void {
    this.both("ended");
  }

  /** What holds at `now`: sound that stopped coming a while ago is stalled; a side whose gaps keep coming is missing. */
  health(now: number): SoundHealth {
    const stalled = now - this.soundUntil >= STALLED_AFTER_MS;
    const missing = (leg: Leg) => {
      const run = this.gaps[leg];
      return run !== undefined && now - run.lastAt < GAPS_APART_MS && run.ms >= MISSING_AFTER_MS;
    };
    const holds = (leg: Leg, kind: SoundTrouble) => this.troubles[leg].has(kind) || (kind === "stalled" && stalled) || (kind === "missing" && missing(leg));
    const trouble = Object.fromEntries(BOTH.map((leg) => [leg, SOUND_TROUBLES.find((kind) => holds(leg, kind)) ?? null])) as Record<Leg, SoundTrouble | null>;
    const next = { trouble, mic: this.mic, lastMic: this.lastMic };
    // The same answer as last time is the same object, so a screen that holds it does not change.
    if (trouble.you !== this.shown.trouble.you || trouble.them !== this.shown.trouble.them || next.mic !== this.shown.mic || next.lastMic !== this.shown.lastMic) this.shown = next;
    return this.shown;
  }

  private gap(status: SoundStatus, now: number): void {
    const leg = status.side === "you" || status.side === "them" ? status.side : undefined;
    if (!leg || typeof status.seconds !== "number") return;
    const run = this.gaps[leg];
    const follows = run !== undefined && now - run.lastAt < GAPS_APART_MS;
    this.gaps[leg] = { lastAt: now, ms: (follows ? run.ms : 0) + status.seconds * 1000 };
  }

  private both(trouble: SoundTrouble): void {
    for (const leg of BOTH) this.troubles[leg].add(trouble);
  }
}
