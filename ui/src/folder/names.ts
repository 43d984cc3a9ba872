// Where a meeting's files live and how they are named. Paths are relative to the Documents folder.

export const MEETINGS_ROOT = "Zemly";
/** The events folder: one folder per meeting, nothing else. */
export const UPLOAD_ROOT = "Zemly/events";
export const LOGS_FOLDER = "Zemly/logs";
export const NOTES_DRAFT = "Zemly/notes-draft.txt";
export const NOTES_DRAFT_META = "Zemly/notes-draft.meta.json";

/** The Documents path and a relative path joined by one "/". */
export const underDocuments = (documents: string, relative: string) => `${documents.replace(/\/+$/, "")}/${relative}`;

export const SUPPORTED_IMAGE_TYPES = ["image/jpeg", "image/png"] as const;
/** How long the end of a meeting waits for pending image descriptions. */
export const DESCRIPTION_WAIT_MS = 15_000;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/**
 * The longest slug, in bytes. With "-<n>" and the date and time behind it, a folder name stays far
 * below the 255 bytes a file system takes for a name (and below the 143 of an encrypted home
 * folder), also with ".jsonl" behind it for the meeting's trace.
 */
export const SLUG_MAX_BYTES = 80;

/** Letters that keep no base letter once their accents are taken off, spelled the way their languages spell them without one. */
const SPELLED: Record<string, string> = { ø: "o", æ: "ae", œ: "oe", ß: "ss", đ: "d", ð: "d", þ: "th", ł: "l", ı: "i" };

/** A slug cut to SLUG_MAX_BYTES, at the last word boundary when it falls in the second half, else between two letters. */
function capped(slug: string): string {
  if (slug.length <= SLUG_MAX_BYTES) return slug;
  const dash = slug.lastIndexOf("-", SLUG_MAX_BYTES);
  return slug.slice(0, dash > SLUG_MAX_BYTES / 2 ? dash : SLUG_MAX_BYTES).replace(/-+$/, "");
}

/**
 * ‘Q3 Review: Budget!’ → ‘q3-review-budget’; ‘Møte om økonomi’ → ‘mote-om-okonomi’; nothing left →
 * "zemly-feed". Only a-z, 0-9 and "-" (one byte each), at most SLUG_MAX_BYTES of them: a name every
 * file system takes. The meeting's exact title is in its meeting.json.
 */
export function meetingSlug(title: string): string {
  const slug = title
    .trim()
    .toLowerCase()
    .normalize("NFKD")
    .replace(/\p{M}+/gu, "")
    .replace(/[øæœßđðþłı]/g, (letter) => SPELLED[letter])
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return capped(slug) || "zemly-feed";
}

/** YYYY-MM-DD in local time. */
export function localDate(time: Date): string {
  return `${pad(time.getFullYear(), 4)}-${pad(time.getMonth() + 1)}-${pad(time.getDate())}`;
}

/** HH:MM:SS in local time, 24-hour clock. */
export function localClock(time: Date): string {
  return `${pad(time.getHours())}:${pad(time.getMinutes())}:${pad(time.getSeconds())}`;
}

/** What names a meeting that was given no title. */
export const UNTITLED_SESSION_NAME = "capture";

/** ‘weekly-sync_2026-03-05_090407’, in local time; the `copy`th of that name and second ‘weekly-sync-2_2026-03-05_090407’. */
export function meetingFolderName(title: string, time: Date, copy = 1): string {
  return `${meetingSlug(title)}${copy > 1 ? `-${copy}` : ""}_${localDate(time)}_${localClock(time).replaceAll(":", "")}`;
}

export function meetingFolderPath(title: string, time: Date): string {
  return `${UPLOAD_ROOT}/${meetingFolderName(title, time)}`;
}

export const summaryFileName = (code: string) => `summary_${code.toLowerCase()}.txt`;
export const translatedFileName = (code: string) => `translated_${code.toLowerCase()}.txt`;

export function imageExtension(mime: string): "jpg" | "png" | undefined {
  return mime === "image/jpeg" ? "jpg" : mime === "image/png" ? "png" : undefined;
}

/** ‘photo_07.png’, ‘photo_123.jpg’. */
export const photoFileName = (n: number, ext: string) => `photo_${pad(n)}.${ext}`;
/** A name photoFileName gives. */
export const PICTURE_NAME = /^photo_\d+\.(jpg|png)$/;

/** The first pasted file of a supported type; "unsupported" when only other images are there. */
export function pickImageFile<F extends { type: string }>(files: readonly F[]): F | "unsupported" | undefined {
  const supported = files.find((f) => (SUPPORTED_IMAGE_TYPES as readonly string[]).includes(f.type));
  if (supported) return supported;
  return files.some((f) => f.type.startsWith("image/")) ? "unsupported" : undefined;
}

/** The position of a file name's last dot when something follows it, else -1. */
function extensionDot(fileName: string): number {
  const dot = fileName.lastIndexOf(".");
  return dot >= 0 && dot < fileName.length - 1 ? dot : -1;
}

/** An uploaded file's name without its last extension: the meeting's fallback title. */
export function uploadTitle(fileName: string): string {
  const dot = extensionDot(fileName);
  return dot < 0 ? fileName : fileName.slice(0, dot);
}

/** ‘Board.M4A’ → ‘audio_source.m4a’; no extension, or one of other characters than letters and digits
 *  (which storage sync would not take) → "audio_source". */
export function uploadAudioName(fileName: string): string {
  const dot = extensionDot(fileName);
  const extension = dot < 0 ? "" : fileName.slice(dot).toLowerCase();
  return `audio_source${/^\.[a-z0-9]+$/.test(extension) ? extension : ""}`;
}

/** ‘0:07’, ‘12:30’, ‘1:02:03’; negative counts as 0, fractions are dropped. */
export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${m}:${pad(s)}`;
}
