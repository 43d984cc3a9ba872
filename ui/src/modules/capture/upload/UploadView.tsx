// The Upload tab: pick a recording, its spoken language and its details, and Transcribe; the list of
// upload jobs beside it.
import { X } from "lucide-react";
import { useRef, useState } from "react";
import type { UploadDetails } from "../../../folder/files";
import { uploadTitle } from "../../../folder/names";
import { endToKeep, MiddleCut } from "../../../frame/MiddleCut";
import { NotOpened, useOpening } from "../../../frame/NotOpened";
import { useShell } from "../../../frame/services";
import { usePlatform } from "../../../platform/context";
import { buttonGhost, buttonOutline, buttonPrimary, buttonSmallOutline } from "../../../theme/buttons";
import { openMeetingFolder, openMeetingsFolder } from "../folders";
import { AUDIO_HEADER_BYTES, isAudioHeader } from "./audioHeader";
import { jobLine, SOURCE_LANGS, type UploadJob } from "./jobs";
import { smallCapsLabel } from "../../../theme/labels";

const pad = (n: number) => String(n).padStart(2, "0");
/** YYYY-MM-DD HH:MM in local time. */
export const dateField = (time: Date) => `${time.getFullYear()}-${pad(time.getMonth() + 1)}-${pad(time.getDate())} ${pad(time.getHours())}:${pad(time.getMinutes())}`;

/** "YYYY-MM-DD", optionally with "T" or a blank and "HH:MM", as local time; undefined otherwise. */
export function parseDateField(text: string): Date | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?$/.exec(text.trim());
  if (!match) return undefined;
  const [year, month, day, hour, minute] = match.slice(1).map((part) => Number(part ?? 0));
  const time = new Date(year, month - 1, day, hour, minute);
  const same = time.getFullYear() === year && time.getMonth() === month - 1 && time.getDate() === day && time.getHours() === hour && time.getMinutes() === minute;
  return same ? time : undefined;
}

export interface UploadViewProps {
  jobs: UploadJob[];
  submit(file: File, targets: string[], sourceLang: string, details: UploadDetails): Promise<boolean>;
  /** Takes a failed job off the list. */
  removeJob(id: string): void;
  configured: boolean;
  openSettings(): void;
}

const EMPTY = { title: "", participants: "", date: "", topic: "", notes: "" };

/** Whether the file's first bytes are an audio recording's; an unreadable file is not. */
async function isAudioFile(file: File): Promise<boolean> {
  try {
    return isAudioHeader(new Uint8Array(await file.slice(0, AUDIO_HEADER_BYTES).arrayBuffer()));
  } catch {
    return false;
  }
}

export function UploadView({ jobs, submit, removeJob, configured, openSettings }: UploadViewProps) {
  const { t } = useShell();
  const platform = usePlatform();
  const { notOpened, open } = useOpening();
  const picker = useRef<HTMLInputElement>(null);
  const [file, setFile] = useState<File | null>(null);
  const [lang, setLang] = useState<string>("auto");
  const [fields, setFields] = useState(EMPTY);
  /** What the view last filled into the title and the date: a typed value is never replaced. */
  const filled = useRef({ title: "", date: "" });
  const [sending, setSending] = useState(false);
  /** The name of a picked file that is not audio. */
  const [notAudio, setNotAudio] = useState<string | null>(null);
  /** Counts the picks, so that the header check of an earlier pick is dropped. */
  const picks = useRef(0);

  const set = (key: keyof typeof EMPTY, value: string) => setFields((f) => ({ ...f, [key]: value }));
  const choose = async (chosen: File | undefined) => {
    const pick = ++picks.current;
    setNotAudio(null);
    if (!chosen) {
      setFile(null);
      return;
    }
    const audio = await isAudioFile(chosen);
    if (pick !== picks.current) return;
    if (!audio) {
      remove();
      setNotAudio(chosen.name);
      return;
    }
    setFile(chosen);
    const title = uploadTitle(chosen.name);
    const date = dateField(new Date(chosen.lastModified));
    const before = filled.current;
    filled.current = { title, date };
    setFields((f) => ({ ...f, title: f.title === before.title ? title : f.title, date: f.date === before.date ? date : f.date }));
  };
  const remove = () => {
    setFile(null);
    if (picker.current) picker.current.value = "";
    const before = filled.current;
    filled.current = { title: "", date: "" };
    setFields((f) => ({ ...f, title: f.title === before.title ? "" : f.title, date: f.date === before.date ? "" : f.date }));
  };
  const transcribe = async () => {
    if (!file) return;
    const startedAt = (parseDateField(fields.date) ?? new Date(file.lastModified)).toISOString();
    setSending(true);
    try {
      const ok = await submit(file, [], lang, { title: fields.title, participants: fields.participants, topic: fields.topic, notes: fields.notes, startedAt });
      if (ok) {
        setFile(null);
        setFields(EMPTY);
        filled.current = { title: "", date: "" };
        if (picker.current) picker.current.value = "";
      }
    } finally {
      setSending(false);
    }
  };
  const canSend = file !== null && configured && !sending;
  const tooltip = !configured ? t("capture.upload.configureFirst") : !file ? t("capture.upload.chooseFirst") : undefined;
  const inline = (key: "participants" | "date" | "topic", label: string, prompt: string) => (
    <label className="flex items-center gap-2 text-sm">
      <span className="text-muted-foreground">{t(label)}</span>
      <input aria-label={t(label)} placeholder={t(prompt)} value={fields[key]} onChange={(e) => set(key, e.target.value)} className="min-w-0 flex-1 bg-transparent outline-none" />
    </label>
  );

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-start gap-6">
        <div className="flex flex-col gap-1">
          <span className="text-xs font-medium text-muted-foreground">{t("capture.upload.audioFile")}</span>
          <input ref={picker} type="file" accept="audio/*" className="hidden" data-testid="upload-picker" onChange={(e) => void choose(e.target.files?.[0])} />
          {file ? (
            <div className="flex items-center gap-1">
              <button type="button" className={buttonOutline} title={t("capture.upload.changeFile")} onClick={() => picker.current?.click()}>
                {file.name}
              </button>
              <button type="button" className={buttonGhost} aria-label={t("capture.upload.removeFile")} title={t("capture.upload.removeFile")} onClick={remove}>
                <X className="size-4" aria-hidden />
              </button>
            </div>
          ) : (
            <button type="button" className={buttonOutline} onClick={() => picker.current?.click()}>
              {t("capture.upload.chooseFile")}
            </button>
          )}
          {notAudio !== null && (
            <p role="alert" className="max-w-xs text-sm text-destructive">
              {t("capture.upload.notAudio", { name: notAudio })}
            </p>
          )}
          <p className="max-w-xs text-xs text-muted-foreground">{t("capture.upload.provenanceHint")}</p>
        </div>
        <div className="flex flex-col gap-1">
          <span className="text-xs font-medium text-muted-foreground">{t("capture.upload.spokenLanguage")}</span>
          <div role="group" aria-label={t("capture.upload.spokenLanguage")} className="flex flex-wrap gap-1">
            {SOURCE_LANGS.map((code) => (
              <button key={code} type="button" aria-pressed={lang === code} onClick={() => setLang(code)} className={lang === code ? buttonPrimary : buttonOutline}>
                {code}
              </button>
            ))}
          </div>
        </div>
        <div className="ml-auto flex items-center gap-2">
          {!configured && (
            <button type="button" className={buttonOutline} onClick={openSettings}>
              {t("capture.setup.settings")}
            </button>
          )}
          <span title={tooltip}>
            <button type="button" className={buttonPrimary} disabled={!canSend} onClick={() => void transcribe()}>
              {t(sending ? "capture.upload.sending" : "capture.upload.transcribe")}
            </button>
          </span>
        </div>
      </div>
      {/* The columns keep their shares whatever the names in them: a long name is cut, not the card. */}
      <div className="grid grid-cols-[minmax(0,1.45fr)_minmax(0,1fr)] gap-4">
        <div className="flex flex-col gap-3 rounded-lg border bg-card p-5">
          <input
            aria-label={t("capture.upload.title")}
            placeholder={t("capture.upload.titlePlaceholder")}
            value={fields.title}
            onChange={(e) => set("title", e.target.value)}
            className="bg-transparent font-display text-[25px] outline-none"
          />
          {inline("participants", "capture.upload.participants", "capture.upload.participantsPrompt")}
          {inline("date", "capture.upload.date", "capture.upload.datePrompt")}
          {inline("topic", "capture.upload.topic", "capture.upload.topicPrompt")}
          <textarea
            aria-label={t("capture.upload.notes")}
            placeholder={t("capture.upload.notesPlaceholder")}
            rows={3}
            value={fields.notes}
            onChange={(e) => set("notes", e.target.value)}
            className="resize-none bg-transparent text-sm outline-none"
          />
          <p className={`${smallCapsLabel} text-muted-foreground`}>
            {file ? `${t("capture.upload.filedAtTranscribe")} · ${t("capture.upload.oneShot")}` : t("capture.upload.notFiled")}
          </p>
        </div>
        <section aria-label={t("capture.upload.files")} className="flex flex-col gap-2 rounded-lg border bg-card p-5">
          <div className="flex items-center justify-between">
            <h3 className="text-sm font-semibold">{t("capture.upload.files")}</h3>
            <button type="button" className={buttonSmallOutline} onClick={() => open(openMeetingsFolder(platform))}>
              {t("capture.upload.openFolder")}
            </button>
          </div>
          {jobs.length === 0 ? (
            <p className="text-sm text-muted-foreground">{t("capture.upload.noUploads")}</p>
          ) : (
            <ul className="flex flex-col gap-1 text-sm">
              {jobs.map((job, _, all) => (
                <li key={job.id} data-status={job.status} className="flex items-center gap-2">
                  {/* A long failure text wraps beside the name rather than squeezing it out of sight. */}
                  <MiddleCut text={job.filename} end={endToKeep(job.filename, all.map((other) => other.filename))} className="min-w-[40%] flex-1" />
                  <span className="min-w-0 break-words text-xs text-muted-foreground" data-testid="job-line">
                    {jobLine(job, t)}
                  </span>
                  {job.status === "done" && (
                    <button type="button" className={buttonSmallOutline} onClick={() => open(openMeetingFolder(platform, job.folderName))}>
                      {t("capture.upload.openFolder")}
                    </button>
                  )}
                  {job.status === "failed" && (
                    <button type="button" className={buttonGhost} aria-label={t("capture.upload.removeJob", { name: job.filename })} title={t("capture.upload.removeJob", { name: job.filename })} onClick={() => removeJob(job.id)}>
                      <X className="size-4" aria-hidden />
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
          <NotOpened target={notOpened} t={t} />
        </section>
      </div>
    </div>
  );
}
