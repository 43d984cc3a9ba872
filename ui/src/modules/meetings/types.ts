// The index's answers as the meetings module reads them (the index program's fields, unchanged).

export interface MeetingRow {
  id: string;
  title: string;
  date: number;
  length_s: number | null;
  ended: boolean;
  kind: "live" | "upload" | "link";
  photos: number;
  screenshots: number;
  people: string[];
}

export interface MeetingListResult {
  meetings: MeetingRow[];
  total: number;
}

export type PassageSource = "title" | "transcript" | "notes" | "visual" | "summary" | "translation";

export interface Passage {
  passage: number;
  source: PassageSource;
  file: string;
  lang: string | null;
  line_start: number;
  line_end: number;
  at: string | null;
  photo: string | null;
  visual_kind: "photo" | "screenshot" | null;
  fp: string;
  snippet: string;
}

export interface SearchHit {
  meeting: MeetingRow;
  passages: Passage[];
  more: number;
}

export interface NearMatch {
  meeting: MeetingRow;
  passage: Passage;
  share: number;
}

export interface SearchResult {
  hits: SearchHit[];
  meeting_count: number;
  near: NearMatch[];
  /** Present while the index is being filled anew: the answer misses the meetings not read yet. */
  building?: boolean;
}

export interface IndexStatus {
  state: "idle" | "scanning" | "rebuilding" | "unavailable";
  /** Whether the index is being filled anew (new, re-created or rebuilt) and no scan has ended since. */
  building?: boolean;
  meetings: number;
  last_read_at: number | null;
  bytes: number;
  /** How far the scan or rebuild under way has got; null when none runs. */
  progress: IndexProgress | null;
  /** The last scan or rebuild: its error word when it failed ("disk_full" when the disk had no room); null before the first. */
  last_scan?: LastScan | null;
}

export interface LastScan {
  ok: boolean;
  error: string | null;
  /** Meeting folders the scan could not take, or took only in part. */
  failed?: number;
  /** The first of them, in the order the scan met them. */
  failures?: ScanFailure[];
}

/** A folder (file null) or one text file of it that the index could not take, and the index's reason word. */
export interface ScanFailure {
  folder: string;
  file: string | null;
  reason: string;
}

export interface ScanReport {
  added: number;
  changed: number;
  removed: number;
}

export interface MeetingFile {
  name: string;
  source: "notes" | "transcript" | "visual" | "summary" | "translation";
  lang: string | null;
  fp: string;
}

export interface MeetingAnswer {
  meeting: MeetingRow;
  files: MeetingFile[];
}

export interface LinesAnswer {
  file: string;
  from: number;
  to: number;
  total: number;
  lines: string[];
  fp: string;
  truncated: boolean;
}

export interface IndexSettings {
  enabled: boolean;
  bytes: number | null;
  folder: string;
}

export interface IndexProgress {
  done: number;
  total: number;
}

export type ListParams = Record<string, unknown>;
export type SearchParams = Record<string, unknown> & { q: string };
export interface LinesParams {
  id: string;
  file: string;
  from?: number;
  to?: number;
}
