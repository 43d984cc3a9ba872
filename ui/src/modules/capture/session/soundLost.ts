// The sound a meeting lost on its way through the page, tallied from the meeting trace's record of
// each loss so the recap can say how much of which side is missing: the computer's sound the bridge
// or the player had to drop or could not play out at the end (missing from the recording and the
// live text alike), each side's
// parcels the live sender dropped (missing from the live text only), and the stretches the audio
// context stalled and never rendered (missing from the microphone's recording); and each side's sound
// the native live transcription could not send while its connection was gone (missing from the live
// text only).
import type { Leg } from "../../../audio/graph";
import { PARCEL_BYTES } from "../../../audio/parceller";
import { SOURCE_RATE } from "../../../audio/systemPlayer";

export interface SoundLost {
  /** Seconds of the computer's sound that reached no recording. */
  recording: number;
  /** Seconds the audio context never rendered, on a machine too busy for it: the microphone's recording misses them. */
  unrendered: number;
  /** Seconds of each side's sound that did not reach live transcription. */
  live: Record<Leg, number>;
  /** Seconds of each side's sound the live transcription never sent while its connection was gone. */
  notTranscribed: Record<Leg, number>;
  /** The longest a caption came late, in seconds, after the vendor held it up (0: none came late). */
  captionsLate: number;
}

export const NOTHING_LOST: SoundLost = { recording: 0, unrendered: 0, live: { you: 0, them: 0 }, notTranscribed: { you: 0, them: 0 }, captionsLate: 0 };

/** The bridge relays the helper's 16-bit mono samples. */
const BRIDGE_BYTES_PER_SECOND = SOURCE_RATE * 2;
/** A parcel holds 16 kHz 16-bit samples. */
const PARCEL_SECONDS = PARCEL_BYTES / (16_000 * 2);

const count = (value: unknown) => (typeof value === "number" ? value : 0);

/**
 * The loss a meeting trace record tells of; undefined for any other record. Each loss is counted from
 * the record made when it happened, not again from the totals traced at the end.
 */
export function lossOf(type: string, data: unknown): SoundLost | undefined {
  if (typeof data !== "object" || data === null) return undefined;
  const fields = data as Record<string, unknown>;
  if (type === "system_sound" && (fields.at === "lost" || fields.at === "cut")) return { ...NOTHING_LOST, recording: count(fields.seconds) };
  if (type === "audio_clock") return { ...NOTHING_LOST, unrendered: count(fields.unrenderedSeconds) };
  if (type === "system_audio" && fields.event === "dropped") return { ...NOTHING_LOST, recording: count(fields.bytes) / BRIDGE_BYTES_PER_SECOND };
  if (type === "audio_send" && fields.at === "stop" && typeof fields.dropped === "object" && fields.dropped !== null) {
    const { you, them } = fields.dropped as Record<string, unknown>;
    return { ...NOTHING_LOST, live: { you: count(you) * PARCEL_SECONDS, them: count(them) * PARCEL_SECONDS } };
  }
  if (type === "transcription" && fields.at === "stop" && typeof fields.notTranscribedSeconds === "object" && fields.notTranscribedSeconds !== null) {
    const { you, them } = fields.notTranscribedSeconds as Record<string, unknown>;
    const late = typeof fields.longestLateSeconds === "object" && fields.longestLateSeconds !== null ? (fields.longestLateSeconds as Record<string, unknown>) : {};
    return { ...NOTHING_LOST, notTranscribed: { you: count(you), them: count(them) }, captionsLate: Math.max(count(late.you), count(late.them)) };
  }
  return undefined;
}

export const addLost = (a: SoundLost, b: SoundLost): SoundLost => ({
  recording: a.recording + b.recording,
  unrendered: a.unrendered + b.unrendered,
  live: { you: a.live.you + b.live.you, them: a.live.them + b.live.them },
  notTranscribed: { you: a.notTranscribed.you + b.notTranscribed.you, them: a.notTranscribed.them + b.notTranscribed.them },
  captionsLate: Math.max(a.captionsLate, b.captionsLate),
});
