// The notes card: the meeting's title and details, and timed note blocks. Enter starts a new block,
// Shift+Enter breaks the line, Backspace in an empty block removes it; the notes are written when
// the focus leaves the card's fields (and by the writers' debounce otherwise).
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { MeetingDetails } from "../../../folder/timed";
import { useShell } from "../../../frame/services";
import type { Note } from "../session/CaptureSession";
import { smallCapsLabel } from "../../../theme/labels";

const pad = (n: number) => String(n).padStart(2, "0");
export const clockOf = (time: Date) => `${pad(time.getHours())}:${pad(time.getMinutes())}`;

const DETAIL_FIELDS = [
  { key: "participants", label: "capture.notes.participants", prompt: "capture.notes.participantsPrompt" },
  { key: "topic", label: "capture.notes.topic", prompt: "capture.notes.topicPrompt" },
  { key: "references", label: "capture.notes.references", prompt: "capture.notes.referencesPrompt" },
] as const;

export interface NotesCardProps {
  details: MeetingDetails;
  onDetails(patch: Partial<MeetingDetails>): void;
  titleLocked: boolean;
  /** Changes each time the title is asked for: its field then takes the focus, unless it is locked. */
  titleAsked?: number;
  notes: Note[];
  onNotes(update: Note[] | ((notes: Note[]) => Note[])): void;
  onFlush(): unknown;
  statusLine: string;
  /** The ended meeting the notes still go to, said above them; null when they are the meeting's on screen. */
  notesFor?: string | null;
  /** The notes before a meeting are this window's only: another Zemly keeps the draft on disk. */
  draftElsewhere?: boolean;
}

const newNote = (text: string): Note => ({ id: crypto.randomUUID(), at: new Date(), text });

/** Moves the focus into a textarea with the cursor after its text. */
function focusEnd(element: HTMLTextAreaElement | null | undefined): void {
  if (!element) return;
  element.focus();
  element.setSelectionRange(element.value.length, element.value.length);
}

function NoteBlock({ note, label, onChange, onKeyDown, onBlur, register }: {
  note: Note;
  label: string;
  onChange(text: string): void;
  onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>): void;
  onBlur(): void;
  register(element: HTMLTextAreaElement | null): void;
}) {
  const area = useRef<HTMLTextAreaElement | null>(null);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${element.scrollHeight}px`;
  }, [note.text]);
  const time = clockOf(note.at);
  return (
    <div className="flex gap-2">
      <span aria-hidden="true" className="w-12 shrink-0 pt-0.5 font-mono text-xs text-muted-foreground select-none">
        {time}
      </span>
      <textarea
        ref={(element) => {
          area.current = element;
          register(element);
        }}
        rows={1}
        aria-label={label}
        value={note.text}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={onBlur}
        className="min-w-0 flex-1 resize-none overflow-hidden bg-transparent text-sm outline-none"
      />
    </div>
  );
}

export function NotesCard({ details, onDetails, titleLocked, titleAsked, notes, onNotes, onFlush, statusLine, notesFor, draftElsewhere }: NotesCardProps) {
  const title = useRef<HTMLInputElement>(null);
  const locked = useRef(titleLocked);
  locked.current = titleLocked;
  useEffect(() => {
    if (titleAsked && !locked.current) title.current?.focus();
  }, [titleAsked]);
  const { t } = useShell();
  const blocks = useRef(new Map<string, HTMLTextAreaElement>());
  const [focusId, setFocusId] = useState<string | null>(null);
  useEffect(() => {
    if (focusId === null) return;
    focusEnd(blocks.current.get(focusId));
    setFocusId(null);
  }, [focusId, notes]);

  const flush = () => void onFlush();
  const setText = (id: string, text: string) => onNotes((list) => list.map((n) => (n.id === id ? { ...n, text } : n)));
  const keys = (note: Note) => (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      const added = newNote("");
      onNotes((list) => {
        const at = list.findIndex((n) => n.id === note.id);
        return [...list.slice(0, at + 1), added, ...list.slice(at + 1)];
      });
      setFocusId(added.id);
    } else if (event.key === "Backspace" && note.text === "") {
      event.preventDefault();
      const before = notes[notes.findIndex((n) => n.id === note.id) - 1];
      onNotes((list) => list.filter((n) => n.id !== note.id));
      if (before) setFocusId(before.id);
      else event.currentTarget.blur();
    }
  };

  return (
    <section className="flex min-h-0 min-w-0 flex-col gap-3 overflow-y-auto rounded-lg border bg-card p-5">
      <input
        ref={title}
        aria-label={t("capture.notes.title")}
        placeholder={t("capture.notes.titlePlaceholder")}
        value={details.name}
        readOnly={titleLocked}
        onChange={(e) => onDetails({ name: e.target.value })}
        onBlur={flush}
        className={`w-full bg-transparent font-display text-[25px] outline-none ${titleLocked ? "cursor-default" : ""}`}
      />
      <div className="flex flex-wrap gap-x-4 gap-y-1">
        {DETAIL_FIELDS.map(({ key, label, prompt }) => {
          const value = details[key];
          const promptText = t(prompt);
          return (
            <input
              key={key}
              aria-label={t(label)}
              placeholder={promptText}
              value={value}
              onChange={(e) => onDetails({ [key]: e.target.value })}
              onBlur={flush}
              style={{ width: `${Math.max(promptText.length, value.length) + 1}ch` }}
              className="max-w-full bg-transparent text-sm outline-none placeholder:text-muted-foreground"
            />
          );
        })}
      </div>
      <hr className="border-border" />
      {notesFor != null && <p className="text-xs text-muted-foreground">{t("capture.notes.forEnded", { meeting: notesFor })}</p>}
      {draftElsewhere && <p className="text-xs text-muted-foreground">{t("capture.notes.draftElsewhere")}</p>}
      {notes.length === 0 ? (
        <textarea
          aria-label={t("capture.notes.body")}
          placeholder={t("capture.notes.bodyPlaceholder")}
          value=""
          rows={3}
          onChange={(e) => {
            const first = newNote(e.target.value);
            onNotes([first]);
            setFocusId(first.id);
          }}
          onBlur={flush}
          className="w-full resize-none bg-transparent text-sm outline-none placeholder:text-muted-foreground"
        />
      ) : (
        <div className="flex flex-col gap-1">
          {notes.map((note) => (
            <NoteBlock
              key={note.id}
              note={note}
              label={t("capture.notes.blockLabel", { time: clockOf(note.at) })}
              onChange={(text) => setText(note.id, text)}
              onKeyDown={keys(note)}
              onBlur={flush}
              register={(element) => (element ? blocks.current.set(note.id, element) : blocks.current.delete(note.id))}
            />
          ))}
        </div>
      )}
      <p className={`mt-auto ${smallCapsLabel} text-muted-foreground`}>{statusLine}</p>
    </section>
  );
}
