// One indexed meeting: its header and every text file the index holds, line by line, scrolled to
// and highlighting the search passage it was opened at.
import { ArrowLeft } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { NotOpened, useOpening } from "../../../frame/NotOpened";
import { useShell } from "../../../frame/services";
import { buttonGhost, buttonOutline } from "../../../theme/buttons";
import { displayLanguageName, formatMeetingDate, formatMeetingLength } from "../format";
import type { IndexClient, IndexClientError } from "../indexClient";
import type { PicturePreviews } from "../previews/previews";
import type { PageTarget } from "../query";
import type { LinesAnswer, MeetingAnswer, MeetingFile } from "../types";
import { PictureRow } from "./Thumbnail";
import { orderFiles, parseVisualLine, transcriptHeader } from "./visualLine";

type FileState = { kind: "ok"; answer: LinesAnswer } | { kind: "gone" } | { kind: "failed" };

interface Props {
  client: Pick<IndexClient, "meeting" | "lines">;
  id: string;
  target?: PageTarget;
  onBack: () => void;
  /** Null when the folder opened, else the folder to open by hand. */
  openFolder: (id: string) => Promise<string | null>;
  /** Whether the meeting's folder is no longer on disk. */
  folderGone: (id: string) => Promise<boolean>;
  /** Changes when a scan found meetings changed: the page reads its meeting again. */
  revision?: number;
  pictures?: PicturePreviews;
}

const PAGE_ERRORS = { gone: "meetings.page.gone", folderGone: "meetings.page.folderGone", failed: "meetings.state.failed" } as const;

const failureOf = (error: unknown): "gone" | "failed" => ((error as IndexClientError).message === "not_found" ? "gone" : "failed");

export function MeetingPage({ client, id, target, onBack, openFolder, folderGone, revision, pictures }: Props) {
  const { t, locale } = useShell();
  const opening = useOpening();
  const [meeting, setMeeting] = useState<MeetingAnswer | null>(null);
  const [pageError, setPageError] = useState<"gone" | "folderGone" | "failed" | null>(null);
  // Open folder found the folder gone: said in place of the opener's failure.
  const [folderMissing, setFolderMissing] = useState(false);
  const [files, setFiles] = useState<ReadonlyMap<string, FileState>>(new Map());
  const sections = useRef(new Map<string, HTMLElement>());
  const scrolled = useRef(false);

  // Read again after each scan that found changes: a page never shows a meeting the disk no longer holds.
  useEffect(() => {
    let gone = false;
    client.meeting(id).then(
      (answer) => {
        if (gone) return;
        setMeeting(answer);
        setPageError(null);
        for (const file of answer.files) {
          client.lines({ id, file: file.name }).then(
            (lines) => !gone && setFiles((map) => new Map(map).set(file.name, { kind: "ok", answer: lines })),
            (error: unknown) => !gone && setFiles((map) => new Map(map).set(file.name, { kind: failureOf(error) })),
          );
        }
      },
      async (error: unknown) => {
        const failure = failureOf(error);
        const folderAway = failure === "gone" && (await folderGone(id));
        if (gone) return;
        setMeeting(null);
        setPageError(folderAway ? "folderGone" : failure);
      },
    );
    return () => {
      gone = true;
    };
  }, [client, id, folderGone, revision]);
  const openTheFolder = async (meetingId: string): Promise<string | null> => {
    const notOpened = await openFolder(meetingId);
    const away = notOpened !== null && (await folderGone(meetingId));
    setFolderMissing(away);
    return away ? null : notOpened;
  };

  // Once the target's file has an answer: its line at the vertical centre, else the last line shown.
  const targetState = target ? files.get(target.file) : undefined;
  useEffect(() => {
    if (!target || !targetState || scrolled.current) return;
    scrolled.current = true;
    const section = sections.current.get(target.file);
    const line = section?.querySelector(`[data-line="${target.line_start}"]`) ?? [...(section?.querySelectorAll("[data-line]") ?? [])].at(-1);
    line?.scrollIntoView?.({ block: "center" });
  }, [target, targetState]);

  const back = (
    <button type="button" className={`${buttonGhost} self-start`} onClick={onBack}>
      <ArrowLeft className="size-4" aria-hidden />
      {t("meetings.page.back")}
    </button>
  );
  if (!meeting) {
    return (
      <section className="flex flex-col gap-3 p-8">
        {back}
        {pageError && <p role="alert">{t(PAGE_ERRORS[pageError])}</p>}
      </section>
    );
  }

  const { meeting: row } = meeting;
  const details = [formatMeetingDate(row.date, locale), formatMeetingLength(row.length_s, t)];
  if (row.people.length > 0) details.push(row.people.join(", "));
  // The transcript's header is shown as the page's details, not as lines: the name and the
  // participants are the title and the people above; the others (topic, references) go below them.
  const transcript = files.get("transcript.txt");
  const header = transcript?.kind === "ok" && transcript.answer.from === 1 ? transcriptHeader(transcript.answer.lines) : null;
  const headerDetails = (header?.entries ?? []).filter((entry) => entry.name !== "Meeting" && entry.name !== "Participants");
  const fileLabel = (file: MeetingFile) => {
    const label = t(`meetings.file.${file.source === "visual" ? "images" : file.source}`);
    return (file.source === "summary" || file.source === "translation") && file.lang ? `${label} · ${displayLanguageName(file.lang, locale)}` : label;
  };

  return (
    <article aria-label={row.title} className="flex flex-col wrap-anywhere">
      <header className="sticky top-0 z-10 flex flex-col gap-1 border-b border-border bg-background px-8 pt-4 pb-3">
        {back}
        <h2 className="font-display text-2xl font-semibold">{row.title}</h2>
        <div className="flex flex-wrap items-center gap-3">
          <div className="flex flex-col gap-0.5 text-sm text-muted-foreground">
            <p>{details.join(" · ")}</p>
            {headerDetails.map((entry, i) => (
              <p key={i}>{entry.name ? `${entry.name}: ${entry.value}` : entry.value}</p>
            ))}
          </div>
          <button type="button" className={`${buttonOutline} ml-auto`} onClick={() => opening.open(openTheFolder(row.id))}>
            {t("meetings.page.openFolder")}
          </button>
        </div>
        <NotOpened target={opening.notOpened} t={t} />
        {folderMissing && (
          <p role="alert" className="text-sm text-warning">
            {t("meetings.page.folderGone")}
          </p>
        )}
      </header>
      <div className="flex flex-col gap-6 px-8 py-4">
        {orderFiles(meeting.files).map((file) => {
          const body = (
            <FileBody
              file={file}
              state={files.get(file.name)}
              target={target?.file === file.name ? target : undefined}
              meetingId={row.id}
              pictures={pictures}
              skip={file.name === "transcript.txt" ? (header?.lines ?? 0) : 0}
            />
          );
          const label = fileLabel(file);
          return (
            <section key={file.name} aria-label={label} ref={(el) => void (el ? sections.current.set(file.name, el) : sections.current.delete(file.name))}>
              {file.source === "translation" ? (
                <details open={target?.file === file.name}>
                  <summary className="cursor-pointer text-sm font-semibold">{label}</summary>
                  {body}
                </details>
              ) : (
                <>
                  <h3 className="mb-2 text-sm font-semibold text-muted-foreground">{label}</h3>
                  {body}
                </>
              )}
            </section>
          );
        })}
      </div>
    </article>
  );
}

/** `skip`: lines at the top that the page shows elsewhere (the transcript's header). */
function FileBody(props: { file: MeetingFile; state?: FileState; target?: PageTarget; meetingId: string; pictures?: PicturePreviews; skip: number }) {
  const { t } = useShell();
  const { file, state, target } = props;
  if (!state) return null;
  if (state.kind === "gone") return <p>{t("meetings.page.fileGone")}</p>;
  if (state.kind === "failed") return <p>{t("meetings.state.failed")}</p>;
  const { answer } = state;
  const changed = target !== undefined && answer.fp !== target.fp;
  const lit = (n: number) => target !== undefined && !changed && n >= target.line_start && n <= target.line_end;
  const mark = (n: number) => (lit(n) ? "border-l-2 border-warning bg-warning/15 pl-2" : "pl-2.5");
  return (
    <div className="flex flex-col">
      {changed && (
        <p role="status" className="mb-2 text-sm text-warning">
          {t("meetings.page.changed")}
        </p>
      )}
      {answer.lines.map((text, i) => {
        if (i < props.skip) return null;
        const n = answer.from + i;
        if (file.source !== "visual") {
          return (
            <p key={n} data-line={n} data-lit={lit(n) || undefined} className={`min-h-[1lh] whitespace-pre-wrap ${mark(n)}`}>
              {text}
            </p>
          );
        }
        const line = parseVisualLine(text);
        const paragraphs = (
          <div className="flex flex-col gap-1">
            {line.time && (
              <h4 className="text-xs font-semibold text-muted-foreground">
                {line.time} · {line.name}
              </h4>
            )}
            {line.lead !== null && <p className={mark(n)}>{line.lead}</p>}
            {line.texts.map((piece, j) => (
              <p key={j} className={mark(n)}>
                {piece}
              </p>
            ))}
            {line.look !== null && <p className={`text-sm text-muted-foreground ${mark(n)}`}>{line.look}</p>}
          </div>
        );
        return (
          <div key={n} data-line={n} data-lit={lit(n) || undefined} className="border-b border-border py-2 last:border-b-0">
            {line.name && props.pictures ? (
              <PictureRow id={props.meetingId} name={line.name} alt={line.lead ?? line.name} pictures={props.pictures}>
                {paragraphs}
              </PictureRow>
            ) : (
              paragraphs
            )}
          </div>
        );
      })}
      {answer.truncated && <p className="mt-2 text-sm text-muted-foreground">{t("meetings.page.truncated")}</p>}
    </div>
  );
}
