// What the recap and the last-meeting card list: the meeting's files on disk, the summaries with the
// one in the meeting's own language first; and what the recap says of sound lost on its way.
import { formatDuration, PICTURE_NAME, summaryFileName, translatedFileName } from "../../../folder/names";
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

/** A file of the meeting's folder and what the recap calls it; the pictures share one row. */
export interface RecapRow {
  file: string;
  label: string;
}

const FIXED_LABELS: [string, string][] = [
  ["notes.txt", "capture.recap.notes"],
  ["audio_you.mp3", "capture.recap.audioYou"],
  ["audio_them.mp3", "capture.recap.audioThem"],
  ["audio_source.mp3", "capture.recap.audioSource"],
];
const SUMMARY = /^summary_(.+)\.txt$/;
const TRANSLATION = /^translated_(.+)\.txt$/;

/**
 * The meeting's files that are on disk (`onDisk`, the names in its folder), one row each: the
 * transcript, its translations, the summaries (the one in `yourLang` first, then in arrival order),
 * the notes, the recordings, the pictures counted in one row, their descriptions and meeting.json.
 * Anything else in the folder is not the meeting's own and is left out.
 */
export function recapRows(onDisk: readonly string[], summaries: readonly Summary[], yourLang: string, t: TextFn): RecapRow[] {
  const there = new Set(onDisk);
  const row = (file: string, label: string) => (there.has(file) ? [{ file, label }] : []);
  const codes = (pattern: RegExp) => onDisk.flatMap((name) => pattern.exec(name)?.[1] ?? []).sort();
  // The summaries this window holds name their languages as given; others on disk by their file's code.
  const held = [...new Set(sourceFirst(summaries, yourLang).map((s) => s.lang))];
  const heldFiles = new Set(held.map(summaryFileName));
  const summaryCodes = [...held, ...codes(SUMMARY).filter((code) => !heldFiles.has(summaryFileName(code)))];
  const pictures = onDisk.filter((name) => PICTURE_NAME.test(name)).sort();
  return [
    ...row("transcript.txt", t("capture.recap.sourceTranscript")),
    ...codes(TRANSLATION).flatMap((code) => row(translatedFileName(code), t("capture.recap.translation", { language: languageListName(code) }))),
    ...summaryCodes.flatMap((code) => row(summaryFileName(code), summaryLabel({ lang: code, text: "" }, yourLang, t))),
    ...FIXED_LABELS.flatMap(([file, key]) => row(file, t(key))),
    ...(pictures.length === 0
      ? []
      : [{ file: pictures.length === 1 ? pictures[0] : `${pictures[0]} … ${pictures.at(-1)}`, label: t(pictures.length === 1 ? "capture.recap.pictureOne" : "capture.recap.pictureMany", { count: pictures.length }) }]),
    ...row("visual.txt", t("capture.recap.visual")),
    ...row("meeting.json", t("capture.recap.meetingJson")),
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
export const recordingsHaveHoles = (lost: SoundLost) => lost.recording.you > 0 || lost.recording.them > 0;

/**
 * One line for each side whose sound was lost on its way, none when nothing was. Without the dual
 * mode there is one recording, and the one side the live text hears carries the microphone and the
 * computer's sound together.
 */
export function soundLostLines(lost: SoundLost, dual: boolean, t: TextFn): string[] {
  const lines: [number, string][] = [
    [lost.recording.you, "capture.recap.lostRecordingYou"],
    [lost.recording.them, "capture.recap.lostRecording"],
    [lost.live.you, dual ? "capture.recap.lostLiveYou" : "capture.recap.lostLiveSource"],
    [lost.live.them, "capture.recap.lostLiveThem"],
    [lost.notTranscribed.you, dual ? "capture.recap.notTranscribedYou" : "capture.recap.notTranscribedSource"],
    [lost.notTranscribed.them, "capture.recap.notTranscribedThem"],
    [lost.heldUp.you, dual ? "capture.recap.heldUpYou" : "capture.recap.heldUpSource"],
    [lost.heldUp.them, "capture.recap.heldUpThem"],
    [lost.captionsLate, "capture.recap.captionsLate"],
  ];
  return lines.filter(([seconds]) => seconds > 0).map(([seconds, key]) => t(key, { n: aboutSeconds(seconds) }));
}
