// Whether each side's sound is arriving while the meeting runs, and if not, why: from the bridge's and
// the capture helper's status lines and from the frames as they come. Pure: the meeting's sound feeds
// it and asks it again on a timer; the screens show what it says.
import type { Leg } from "./meetingSound";

/** Why a side's sound is not arriving, most telling first. */
export const SOUND_TROUBLES = ["ended", "server", "helper", "no-mic", "stalled"] as const;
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

/** No frames for this long: the sound has stopped coming. */
export const STALLED_AFTER_MS = 3_000;

const BOTH: readonly Leg[] = ["you", "them"];

/** A status line's fields, when it is one of the helper's or the bridge's own. */
export type SoundStatus = Record<string, unknown>;

function micOf(status: SoundStatus): MicInUse | null {
  if (typeof status.name !== "string") return null;
  return { name: status.name, description: typeof status.description === "string" ? status.description : status.name, chosen: status.chosen !== false };
}

export class SoundWatch {
  /** Each side's troubles that hold now. */
  private readonly troubles: Record<Leg, Set<SoundTrouble>> = { you: new Set(), them: new Set() };
  private mic: MicInUse | null | undefined;
  private lastMic: MicInUse | undefined;
  private lastFrameAt: number;
  private shown: SoundHealth = SOUND_ARRIVING;

  /** `now`: when the sound first came. */
  constructor(now: number) {
    this.lastFrameAt = now;
  }

  /** Frames came. */
  frames(now: number): void {
    this.lastFrameAt = now;
    // Sound from a helper started again: it records on. Not so while the server is gone: the helper
    // fills that time with silence as it passes, and says when the server is back.
    for (const leg of BOTH) this.troubles[leg].delete("helper");
  }

  /** One status line of the bridge or the helper. */
  status(status: SoundStatus): void {
    switch (status.event) {
      case "helper-ended":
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

  /** What holds at `now`: a side whose frames stopped coming a while ago is stalled. */
  health(now: number): SoundHealth {
    const stalled = now - this.lastFrameAt >= STALLED_AFTER_MS;
    const trouble = Object.fromEntries(
      BOTH.map((leg) => [leg, SOUND_TROUBLES.find((kind) => this.troubles[leg].has(kind) || (kind === "stalled" && stalled)) ?? null]),
    ) as Record<Leg, SoundTrouble | null>;
    const next = { trouble, mic: this.mic, lastMic: this.lastMic };
    // The same answer as last time is the same object, so a screen that holds it does not change.
    if (trouble.you !== this.shown.trouble.you || trouble.them !== this.shown.trouble.them || next.mic !== this.shown.mic || next.lastMic !== this.shown.lastMic) this.shown = next;
    return this.shown;
  }

  private both(trouble: SoundTrouble): void {
    for (const leg of BOTH) this.troubles[leg].add(trouble);
  }
}
