// The sound a meeting lost on its way, tallied from the meeting trace's record of each loss so the
// recap can say how much of which side is missing, each loss once: each side's stretches the sound
// system delivered nothing for (the capture helper fills them with silence and says so), each
// recording's sound short of the wall clock from its first sound to the stop (sound the bridge had to
// drop, or that never came) less the silence of those stretches that never reached it (already
// counted), each side's parcels the live sender dropped (missing from the live text only), and each side's sound
// the native live transcription could not send while its connection was gone, or dropped when more
// came at once than it could take after the application was held up (both missing from the live text
// only).
import type { Leg } from "../../../audio/meetingSound";
import { PARCEL_BYTES } from "../../../audio/parceller";

export interface SoundLost {
  /** Seconds of each side's sound that reached no recording. */
  recording: Record<Leg, number>;
  /** Seconds of each side's sound that did not reach live transcription. */
  live: Record<Leg, number>;
  /** Seconds of each side's sound the live transcription never sent while its connection was gone. */
  notTranscribed: Record<Leg, number>;
  /** Seconds of each side's sound the live transcription dropped because more came at once than it could take. */
  heldUp: Record<Leg, number>;
  /** The longest a caption came late, in seconds, after the vendor held it up (0: none came late). */
  captionsLate: number;
}

export const NOTHING_LOST: SoundLost = {
  recording: { you: 0, them: 0 },
  live: { you: 0, them: 0 },
  notTranscribed: { you: 0, them: 0 },
  heldUp: { you: 0, them: 0 },
  captionsLate: 0,
};

/** A parcel holds 16 kHz 16-bit samples. */
const PARCEL_SECONDS = PARCEL_BYTES / (16_000 * 2);
/**
 * A recording's sound may end up to this much short of the wall clock without anything lost: its
 * first sound is taken as it arrives, a moment after it was heard, and the last as the helper stops.
 */
export const SHORT_TOLERANCE_SECONDS = 0.5;

const count = (value: unknown) => (typeof value === "number" ? value : 0);
const leg = (value: unknown): Leg | undefined => (value === "you" || value === "them" ? value : undefined);
const perSide = (value: unknown) => (typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {});
const recordingOf = (side: Leg, seconds: number): SoundLost => ({ ...NOTHING_LOST, recording: { ...NOTHING_LOST.recording, [side]: seconds } });

/**
 * The loss a meeting trace record tells of; undefined for any other record. Each loss is counted from
 * the record made when it happened, not again from the totals traced at the end.
 */
export function lossOf(type: string, data: unknown): SoundLost | undefined {
  if (typeof data !== "object" || data === null) return undefined;
  const fields = data as Record<string, unknown>;
  const side = leg(fields.side);
  if (type === "system_audio" && fields.event === "gap" && side) return recordingOf(side, count(fields.seconds));
  if (type === "recording" && fields.at === "stop" && typeof fields.soundSeconds === "number" && typeof fields.wallSeconds === "number") {
    const target = fields.target === "audio_them.mp3" ? "them" : "you";
    const short = fields.wallSeconds - fields.soundSeconds - count(perSide(fields.unrecordedGapSeconds)[target]);
    return short > SHORT_TOLERANCE_SECONDS ? recordingOf(target, short) : undefined;
  }
  if (type === "audio_send" && fields.at === "stop" && typeof fields.dropped === "object" && fields.dropped !== null) {
    const { you, them } = fields.dropped as Record<string, unknown>;
    return { ...NOTHING_LOST, live: { you: count(you) * PARCEL_SECONDS, them: count(them) * PARCEL_SECONDS } };
  }
  if (type === "transcription" && fields.at === "stop" && typeof fields.notTranscribedSeconds === "object" && fields.notTranscribedSeconds !== null) {
    const { you, them } = fields.notTranscribedSeconds as Record<string, unknown>;
    const late = perSide(fields.longestLateSeconds);
    const heldUp = perSide(fields.heldUpSeconds);
    return {
      ...NOTHING_LOST,
      notTranscribed: { you: count(you), them: count(them) },
      heldUp: { you: count(heldUp.you), them: count(heldUp.them) },
      captionsLate: Math.max(count(late.you), count(late.them)),
    };
  }
  return undefined;
}

export const addLost = (a: SoundLost, b: SoundLost): SoundLost => ({
  recording: { you: a.recording.you + b.recording.you, them: a.recording.them + b.recording.them },
  live: { you: a.live.you + b.live.you, them: a.live.them + b.live.them },
  notTranscribed: { you: a.notTranscribed.you + b.notTranscribed.you, them: a.notTranscribed.them + b.notTranscribed.them },
  heldUp: { you: a.heldUp.you + b.heldUp.you, them: a.heldUp.them + b.heldUp.them },
  captionsLate: Math.max(a.captionsLate, b.captionsLate),
});
