import { pendingWords, type PendingFile } from "../../frame/meetingBus";
import { useShell } from "../../frame/services";
import { formatMeetingDate, formatMeetingLength } from "./format";
import { meetingParts } from "./parts";
import { openKey } from "./query";
import type { MeetingListResult, MeetingRow } from "./types";

const KIND_TEXT = { live: "meetings.kind.live", upload: "meetings.kind.upload", link: "meetings.kind.link" } as const;

export const rowButton = "flex w-full flex-col items-start gap-0.5 rounded-md px-3 py-2 text-left hover:bg-accent";

/** `partOf`: the folder the meeting went on in, when this row is the start of a meeting whose folder was renamed. */
/** `pending`: its files storage sync has not stored yet. */
function Row({ row, inProgress, partOf, pending, onOpen }: { row: MeetingRow; inProgress: boolean; partOf: string | undefined; pending: readonly PendingFile[]; onOpen: () => void }) {
  const { t, locale } = useShell();
  const details = [formatMeetingDate(row.date, locale), formatMeetingLength(row.length_s, t)];
  if (row.people.length > 0) details.push(row.people.join(", "));
  if (row.photos > 0) details.push(t(row.photos === 1 ? "meetings.row.photo" : "meetings.row.photos", { n: row.photos }));
  if (row.screenshots > 0) details.push(t(row.screenshots === 1 ? "meetings.row.screenshot" : "meetings.row.screenshots", { n: row.screenshots }));
  return (
    <li>
      <button type="button" className={rowButton} data-open={openKey(row.id)} onClick={onOpen}>
        <span className="font-medium">{row.title}</span>
        <span className="text-sm text-muted-foreground">
          {details.join(" · ")}
          {row.kind !== "live" && (
            <>
              {" · "}
              <span className="text-foreground">{t(KIND_TEXT[row.kind])}</span>
            </>
          )}
          {partOf && (
            <>
              {" · "}
              <span className="text-foreground">{t("meetings.row.part", { folder: partOf })}</span>
            </>
          )}
          {inProgress && (
            <>
              {" · "}
              <span className="text-warning">{t("meetings.row.inProgress")}</span>
            </>
          )}
          {pending.length > 0 && (
            <>
              {" · "}
              <span className="text-warning">{t("meetings.row.syncPending", { files: pendingWords(pending, t) })}</span>
            </>
          )}
        </span>
      </button>
    </li>
  );
}

export function MeetingList(props: {
  result: MeetingListResult;
  currentFolder: string | null;
  syncPending?: ReadonlyMap<string, readonly PendingFile[]>;
  onOpen: (id: string) => void;
}) {
  const { t } = useShell();
  const { meetings, total } = props.result;
  const parts = meetingParts(meetings);
  return (
    <>
      <ul aria-label={t("meetings.list.label")} className="flex flex-col">
        {meetings.map((row) => (
          <Row key={row.id} row={row} inProgress={row.id === props.currentFolder && !row.ended} partOf={parts.get(row.id)?.id} pending={props.syncPending?.get(row.id) ?? []} onOpen={() => props.onOpen(row.id)} />
        ))}
      </ul>
      {total > meetings.length && <p className="text-sm text-muted-foreground">{t("meetings.list.capped", { shown: meetings.length, total })}</p>}
    </>
  );
}
