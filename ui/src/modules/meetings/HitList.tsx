import { useShell } from "../../frame/services";
import { formatMeetingDate, formatMeetingLength } from "./format";
import { rowButton } from "./MeetingList";
import { hitLabel, openKey, pageTarget, snippetPieces, type PageTarget } from "./query";
import type { Passage, SearchResult } from "./types";

const SHOWN_PASSAGES = 3;

/** A snippet as text, its matched parts highlighted; never read as markup. */
export function Snippet({ text }: { text: string }) {
  return (
    <span className="text-sm whitespace-pre-line">
      {snippetPieces(text).map((piece, i) => (piece.marked ? <mark key={i}>{piece.text}</mark> : <span key={i}>{piece.text}</span>))}
    </span>
  );
}

function PassageButton({ id, passage, title, onOpen }: { id: string; passage: Passage; title?: string; onOpen: (id: string, target?: PageTarget) => void }) {
  const { t, locale } = useShell();
  const target = pageTarget(passage);
  return (
    <button type="button" className={rowButton} data-open={openKey(id, target)} onClick={() => onOpen(id, target)}>
      {title !== undefined && <span className="font-medium">{title}</span>}
      <span className="text-xs text-muted-foreground">{hitLabel(passage, t, locale)}</span>
      <Snippet text={passage.snippet} />
    </button>
  );
}

type HitsProps = { result: SearchResult; onOpen: (id: string, target?: PageTarget) => void };

/** A search's answer; one from an index still being filled says that meetings are missing from it. */
export function HitList({ result, onOpen }: HitsProps) {
  const { t } = useShell();
  return (
    <>
      {result.building === true && <p role="status" className="text-sm text-muted-foreground">{t("meetings.hits.building")}</p>}
      <Hits result={result} onOpen={onOpen} />
    </>
  );
}

function Hits({ result, onOpen }: HitsProps) {
  const { t, locale } = useShell();
  if (result.hits.length === 0 && result.near.length === 0) return <p className="text-muted-foreground">{t("meetings.hits.none")}</p>;
  return (
    <div className="flex flex-col gap-4">
      {result.hits.length > 0 && (
        <ul aria-label={t("meetings.hits.label")} className="flex flex-col gap-3">
          {result.hits.map((hit) => {
            const more = hit.more + Math.max(0, hit.passages.length - SHOWN_PASSAGES);
            return (
              <li key={hit.meeting.id} className="rounded-md border border-border p-1">
                <button type="button" className={rowButton} data-open={openKey(hit.meeting.id)} onClick={() => onOpen(hit.meeting.id)}>
                  <span className="font-medium">{hit.meeting.title}</span>
                  <span className="text-sm text-muted-foreground">
                    {formatMeetingDate(hit.meeting.date, locale)} · {formatMeetingLength(hit.meeting.length_s, t)}
                  </span>
                </button>
                {hit.passages.slice(0, SHOWN_PASSAGES).map((passage) => (
                  <PassageButton key={passage.passage} id={hit.meeting.id} passage={passage} onOpen={onOpen} />
                ))}
                {more > 0 && <p className="px-3 pb-1 text-xs text-muted-foreground">{t("meetings.hits.more", { n: more })}</p>}
              </li>
            );
          })}
        </ul>
      )}
      {result.meeting_count > result.hits.length && (
        <p className="text-sm text-muted-foreground">{t("meetings.hits.capped", { shown: result.hits.length, total: result.meeting_count })}</p>
      )}
      {result.near.length > 0 && (
        <section aria-label={t("meetings.near.title")} className="flex flex-col gap-1">
          <h3 className="text-sm font-semibold">{t("meetings.near.title")}</h3>
          {result.near.map((near) => (
            <PassageButton key={`${near.meeting.id}:${near.passage.passage}`} id={near.meeting.id} passage={near.passage} title={near.meeting.title} onOpen={onOpen} />
          ))}
        </section>
      )}
    </div>
  );
}
