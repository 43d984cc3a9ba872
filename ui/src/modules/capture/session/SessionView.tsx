// A plain view of the capture session until the capture screens come: the meeting title, the notes,
// Start, Stop and Clear, the status, the error and the captions.
import { useEffect } from "react";
import { useShell } from "../../../frame/services";
import { useCaptureSession } from "./CaptureSession";

export function SessionView() {
  const { t } = useShell();
  const s = useCaptureSession();
  const { prefillFromCalendar } = s;
  useEffect(() => void prefillFromCalendar(), [prefillFromCalendar]); // the title and people of the meeting under way
  const note = s.notes[0];
  const setNote = (text: string) =>
    s.setNotes((notes) => (notes.length > 0 ? [{ ...notes[0], text }, ...notes.slice(1)] : [{ id: crypto.randomUUID(), at: new Date(), text }]));
  const lines = s.captions.history.filter((entry) => entry.kind === "source");
  return (
    <section className="flex flex-col gap-4 p-8">
      <h2 className="font-display text-3xl font-semibold">Zudoziv</h2>
      <label className="flex flex-col gap-1">
        {t("capture.notes.title")}
        <input className="rounded border px-2 py-1" value={s.details.name} placeholder={t("capture.notes.titlePlaceholder")} onChange={(e) => s.patchDetails({ name: e.target.value })} />
      </label>
      <label className="flex flex-col gap-1">
        {t("capture.notes.body")}
        <textarea className="rounded border px-2 py-1" value={note?.text ?? ""} placeholder={t("capture.notes.bodyPlaceholder")} onChange={(e) => setNote(e.target.value)} onBlur={() => void s.notesSave.flush()} />
      </label>
      <div className="flex items-center gap-3">
        {s.stopLabel ? (
          <button type="button" className="rounded border px-3 py-1" onClick={s.stop}>
            {s.stopLabel}
          </button>
        ) : (
          <button type="button" className="rounded border px-3 py-1" disabled={!s.ready} title={s.ready ? undefined : t(s.notReadyHintKey)} onClick={s.onStart}>
            {t("capture.setup.start")}
          </button>
        )}
        {s.meetingOver && !s.stopLabel && (
          <button type="button" className="rounded border px-3 py-1" title={t("capture.setup.clearTitle")} onClick={s.onClearAll}>
            {t("capture.setup.clear")}
          </button>
        )}
        {s.statusLabel && <span data-testid="capture-status">{s.statusLabel}</span>}
      </div>
      {s.error && <p role="alert">{s.error}</p>}
      {s.warning && <p role="status">{s.warning}</p>}
      <section aria-label={t("capture.captions.title")}>
        <ol>
          {lines.map((entry, k) => (
            <li key={k}>
              {entry.kind === "source" && entry.speaker ? `${entry.speaker.toUpperCase()}: ` : ""}
              {entry.text}
            </li>
          ))}
        </ol>
        {!s.captions.source.isFinal && s.captions.source.text && <p>{s.captions.source.text}</p>}
      </section>
    </section>
  );
}
