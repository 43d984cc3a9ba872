// "Meeting saved": the folder, how long the meeting took, and the files it left on disk; when a file is not
// whole on disk, the dialog says so instead, and names what is still waiting for the disk (it turns
// to "saved" once the disk took it all); while writes are still under way it says it is saving. Sound lost on its way is said per side, with how much, and
// a recording with a hole is never called saved whole. A meeting whose folder was moved during it is
// said to be in two folders, and where, rather than unwritten.
import * as Dialog from "@radix-ui/react-dialog";
import { NotOpened, useOpening } from "../../../frame/NotOpened";
import { useShell } from "../../../frame/services";
import { buttonGhost, buttonOutline } from "../../../theme/buttons";
import type { FolderProblem, WriteTrouble } from "../../../folder/held";
import { savingLine } from "../session/saving";
import type { SoundLost } from "../session/soundLost";
import { recapMeta, recapRows, recordingsHaveHoles, soundLostLines, type Summary } from "./recap";

export interface RecapProps {
  folderName: string;
  durationSeconds: number;
  summaries: Summary[];
  endReason: string | null;
  yourLang: string;
  transcriptWritten: boolean;
  /** The names of the files in the meeting's folder: the recap lists the meeting's own. */
  files: readonly string[];
  /** A side lost its live transcription during the meeting: the transcript lacks that stretch. */
  connectionLost: boolean;
  /** Sound lost on its way through the page, and whether the sides were heard apart. */
  soundLost: SoundLost;
  dual: boolean;
  /** Files that miss what was written to them: the meeting is not all on disk. */
  unsavedFiles: readonly string[];
  /** Of those, the files whose missing part is still held and written once the disk takes it. */
  waitingFiles: readonly string[];
  /** Why the disk does not take them. */
  trouble: WriteTrouble | undefined;
  /** Why the meeting's folder cannot be made, when known. */
  folderProblem?: FolderProblem;
  /** The meeting had final lines, so a summary was to come. */
  summaryExpected?: boolean;
  /** The end of the meeting never came from its captions: the recap shows what is saved all the same. */
  endMissed?: boolean;
  /** The hosted account's service ended the meeting, not the user. */
  serviceEnded?: boolean;
  /** The hosted account's service refused the account during the meeting or at its end. */
  accountRefused?: boolean;
  /** Writes are still under way: nothing is called saved before it is on disk. */
  writing?: boolean;
  /**
   * The meeting's folder was moved or removed during the meeting and made again, the first folder
   * renamed to `partAt` in the meetings folder when it is still there. `before` names the files
   * whose part from before stays only in the first folder (recordings that started over in the new
   * one, pictures taken before): they are in the two folders, not lost. With none, the new folder
   * holds the whole meeting.
   */
  split?: { partAt?: string; before: readonly string[] };
  /** Opens the meeting's folder; not offered when the folder is not on disk. */
  onOpenFolder?: () => Promise<string | null>;
  onClose(): void;
}

export function RecapDialog(p: RecapProps) {
  const { t } = useShell();
  const { notOpened, open } = useOpening();
  const rows = recapRows(p.files, p.summaries, p.yourLang, t);
  const sttLost = p.endReason === "stt_lost";
  const lost = p.unsavedFiles.filter((file) => !p.waitingFiles.includes(file) && !p.split?.before.includes(file));
  const unsaved = p.waitingFiles.length > 0 || lost.length > 0;
  /** The meeting is in two folders, each named by what it holds. */
  const parted = p.split !== undefined && p.split.before.length > 0;
  const waiting = savingLine(p.waitingFiles, p.trouble, t, p.folderProblem);
  const soundLines = soundLostLines(p.soundLost, p.dual, t);
  // Where the seconds not transcribed or the captions' lateness were measured, their lines say what
  // the connection's trouble cost; the general line is for when nothing was measured (and would be
  // untrue when captions only came late).
  const { notTranscribed, captionsLate } = p.soundLost;
  const lossMeasured = notTranscribed.you + notTranscribed.them + captionsLate > 0;
  // A part that went out of the events folder may have been removed: the meeting is not called saved.
  const title = unsaved || (parted && !p.split?.partAt)
    ? "capture.recap.notFullySaved"
    : p.writing
      ? "capture.recap.saving"
      : recordingsHaveHoles(p.soundLost)
        ? "capture.recap.soundMissing"
        : parted
          ? "capture.recap.split"
          : "capture.recap.title";
  return (
    <Dialog.Root open onOpenChange={(open) => !open && p.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/30" />
        <Dialog.Content
          aria-describedby={undefined}
          className="fixed top-1/2 left-1/2 z-50 flex w-[calc(100%-2rem)] max-w-md -translate-1/2 flex-col gap-3 rounded-lg border bg-popover p-6 text-popover-foreground shadow-lg"
        >
          <Dialog.Title className="sr-only">{t(title)}</Dialog.Title>
          <h2 className="text-lg font-semibold">{t(title === "capture.recap.title" ? "capture.recap.heading" : title)}</h2>
          <div className="flex flex-col gap-0.5">
            <p className="truncate font-mono text-xs">{p.folderName}</p>
            <p className="text-sm text-muted-foreground" data-testid="recap-meta">
              {recapMeta(p.durationSeconds, p.summaries.length, t)}
            </p>
          </div>
          {waiting && (
            <p role="alert" className="text-sm text-destructive">
              {waiting}
            </p>
          )}
          {p.split && (
            <p role={parted ? "alert" : undefined} className="text-sm text-yellow-600">
              {splitLine(p.split, p.folderName, t)}
            </p>
          )}
          {lost.length > 0 && (
            <p role="alert" className="text-sm text-destructive">
              {t("capture.recap.unsavedFiles", { files: lost.join(", ") })}
            </p>
          )}
          {sttLost && <p className="text-sm text-yellow-600">{t("capture.recap.endedSttLost")}</p>}
          {p.serviceEnded && <p className="text-sm text-yellow-600">{t("capture.recap.serviceEnded")}</p>}
          {p.accountRefused && <p className="text-sm text-yellow-600">{t("capture.recap.accountRefused")}</p>}
          {p.endMissed && <p className="text-sm text-yellow-600">{t("capture.recap.endMissing")}</p>}
          {p.summaryExpected && p.summaries.length === 0 && <p className="text-sm text-yellow-600">{t("capture.recap.noSummary")}</p>}
          {p.connectionLost && !sttLost && !lossMeasured && <p className="text-sm text-yellow-600">{t("capture.recap.transcriptIncomplete")}</p>}
          {soundLines.map((line) => (
            <p key={line} className="text-sm text-yellow-600">
              {line}
            </p>
          ))}
          {!p.transcriptWritten && !sttLost && !p.connectionLost && !p.unsavedFiles.includes("transcript.txt") && <p className="text-sm">{t("capture.recap.noSpeech")}</p>}
          {rows.length > 0 && (
            <ul className="flex flex-col gap-1" aria-label={p.folderName}>
              {rows.map((row) => (
                <li key={row.file} className="flex items-center justify-between gap-4 text-sm">
                  <span className="font-mono text-xs">{row.file}</span>
                  <span className="text-xs text-muted-foreground">{row.label}</span>
                </li>
              ))}
            </ul>
          )}
          <NotOpened target={notOpened} t={t} />
          <div className="flex justify-end gap-2">
            <button type="button" className={buttonGhost} onClick={p.onClose}>
              {t("capture.recap.close")}
            </button>
            {p.onOpenFolder && (
              <button type="button" className={buttonOutline} onClick={() => open(p.onOpenFolder!())}>
                {t("capture.recap.openFolder")}
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** Where the meeting's parts are: what the first folder holds of it, by name, or that the new one holds it all. */
function splitLine(split: NonNullable<RecapProps["split"]>, folder: string, t: ReturnType<typeof useShell>["t"]): string {
  const files = split.before.join(", ");
  if (split.partAt) return t(files ? "capture.recap.splitRenamed" : "capture.recap.wholeRenamed", { part: split.partAt, folder, files });
  return t(files ? "capture.recap.splitGone" : "capture.recap.wholeGone", { folder, files });
}
