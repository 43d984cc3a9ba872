// Why the meeting's sound is not arriving, in the status band while it runs, and which microphone is
// recorded when it is not the one chosen.
import type { Leg } from "../../../audio/meetingSound";
import { SOUND_TROUBLES, type SoundHealth, type SoundTrouble } from "../../../audio/soundHealth";
import { useShell } from "../../../frame/services";

/** Each trouble's words for a side: the same words for both sides are said once. */
const TROUBLE_KEY: Record<SoundTrouble, (leg: Leg) => string> = {
  ended: () => "capture.live.soundEnded",
  server: () => "capture.live.soundServer",
  helper: () => "capture.live.soundHelper",
  "no-mic": () => "capture.live.noMic",
  missing: (leg) => (leg === "you" ? "capture.live.micMissing" : "capture.live.computerMissing"),
  stalled: () => "capture.live.soundStalled",
};

/**
 * The notices for the shown sides (the computer's sound only when the sides are apart), most telling first.
 * `micChosen`: a microphone was chosen, not the system's default input; with the default the microphone
 * recorded is another one only because the default input is none (a monitor of an output, as set for
 * recording the screen with its sound).
 */
export function soundNotices(sound: SoundHealth, dual: boolean, micChosen: boolean): { key: string; params?: Record<string, string> }[] {
  const shown: Leg[] = dual ? ["you", "them"] : ["you"];
  const keys = SOUND_TROUBLES.flatMap((trouble) => shown.filter((leg) => sound.trouble[leg] === trouble).map((leg) => TROUBLE_KEY[trouble](leg)));
  const notices: { key: string; params?: Record<string, string> }[] = [...new Set(keys)].map((key) => ({ key }));
  if (sound.mic?.chosen === false) {
    notices.push({ key: micChosen ? "capture.live.micInstead" : "capture.live.defaultNotMic", params: { mic: sound.mic.description } });
  }
  return notices;
}

export function SoundNotices({ sound, dual, micChosen }: { sound: SoundHealth; dual: boolean; micChosen: boolean }) {
  const { t } = useShell();
  return soundNotices(sound, dual, micChosen).map(({ key, params }) => (
    <p key={key} role="status" className="text-sm text-destructive" data-testid="sound-notice">
      {t(key, params)}
    </p>
  ));
}
