// What the recap and the last-meeting card list: the transcript, then the summaries with the one in
// the meeting's own language first; and what the recap says of sound lost on its way.
import { formatDuration, summaryFileName } from "../../../folder/names";
import type { TextFn } from "../../../text/locale";
import type { SoundLost } from "../session/soundLost";
import { languageListName } from "../view/setup";

export interface Summary {
  lang: string;
  text: string;
}

/** The summary in `yourLang` first, the others in arrival order. */
export function sourceFirst(summaries: readonly Summary[], yourLang: string): Summary[] {
  return [...summaries.filter((s) => s.lang === yourLang), ...summaries.filter((s) => s.lang !== yourLang)];
}

export const summaryLabel = (summary: Summary, yourLang: string, t: TextFn) =>
  t(summary.lang === yourLang ? "capture.recap.summarySource" : "capture.recap.summary", { language: languageListName(summary.lang) });

export function recapRows(summaries: readonly Summary[], yourLang: string, transcriptWritten: boolean, t: TextFn): { file: string; label: string }[] {
  return [
    ...(transcriptWritten ? [{ file: "transcript.txt", label: t("capture.recap.sourceTranscript") }] : []),
    ...sourceFirst(summaries, yourLang).map((s) => ({ file: summaryFileName(s.lang), label: summaryLabel(s, yourLang, t) })),
  ];
}

export function recapMeta(durationSeconds: number, summaries: number, t: TextFn): string {
  const duration = formatDuration(durationSeconds);
  if (summaries === 0) return duration;
  return t(summaries === 1 ? "capture.recap.metaOne" : "capture.recap.metaMany", { duration, count: summaries });
}

/** Whole seconds, or tenths below one second (never 0: something was lost). */
const aboutSeconds = (seconds: number) => (seconds < 0.95 ? Math.max(0.1, Math.round(seconds * 10) / 10) : Math.round(seconds));

/** Whether a recording misses sound: then the meeting is not called saved whole. */
export const recordingsHaveHoles = (lost: SoundLost) => lost.recording > 0 || lost.unrendered > 0;

/**
 * One line for each side whose sound was lost on its way, none when nothing was. Without the dual
 * mode there is one recording, and the one side the live text hears carries the microphone and the
 * computer's sound together.
 */
export function soundLostLines(lost: SoundLost, dual: boolean, t: TextFn): string[] {
  const lines: [number, string][] = [
    [lost.unrendered, dual ? "capture.recap.unrenderedApart" : "capture.recap.unrenderedTogether"],
    [lost.recording, "capture.recap.lostRecording"],
    [lost.live.you, dual ? "capture.recap.lostLiveYou" : "capture.recap.lostLiveSource"],
    [lost.live.them, "capture.recap.lostLiveThem"],
  ];
  return lines.filter(([seconds]) => seconds > 0).map(([seconds, key]) => t(key, { n: aboutSeconds(seconds) }));
}
