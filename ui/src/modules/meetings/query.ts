// What the meetings view asks the index: the filters object, the list and search queries, and
// the labels and snippets of search passages.
import type { Locale, TextFn } from "../../text/locale";
import { displayLanguageName } from "./format";
import type { Passage } from "./types";

export type LengthFilter = "any" | "short" | "medium" | "long";
export type KindFilter = "any" | "live" | "upload" | "link";
export type ListSort = "date" | "length" | "images";
export type ListOrder = "desc" | "asc";
export type SearchSort = "relevance" | "date";

export interface MeetingFilters {
  from: string;
  to: string;
  length: LengthFilter;
  person: string;
  photos: boolean;
  screenshots: boolean;
  kind: KindFilter;
}

export const DEFAULT_FILTERS: MeetingFilters = {
  from: "",
  to: "",
  length: "any",
  person: "",
  photos: false,
  screenshots: false,
  kind: "any",
};

export interface MeetingsQuery {
  kind: "list" | "search";
  params: Record<string, unknown>;
}

export const LIST_LIMIT = 500;

/**
 * Local midnight at the start of the day a "YYYY-MM-DD" field names, `days` days later; undefined
 * for text of another shape or a day that does not exist. Calendar arithmetic, so a day with a
 * summer-time change keeps its 23 or 25 hours.
 */
export function localMidnight(text: string, days = 0): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!match) return undefined;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  date.setFullYear(year); // years 0–99 are not shifted to the 1900s
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return undefined;
  date.setDate(date.getDate() + days);
  return date.getTime();
}

/** The filters object of a request, or undefined when no filter applies. */
export function filtersObject(filters: MeetingFilters, settledPerson: string): Record<string, unknown> | undefined {
  const out: Record<string, unknown> = {};
  const from = localMidnight(filters.from);
  if (from !== undefined) out.from = from;
  const to = localMidnight(filters.to, 1);
  if (to !== undefined) out.to = to;
  if (filters.length === "short") out.max_length = 899;
  if (filters.length === "medium") Object.assign(out, { min_length: 900, max_length: 3599 });
  if (filters.length === "long") out.min_length = 3600;
  const person = settledPerson.trim();
  if (person) out.person = person;
  if (filters.photos) out.has_photos = true;
  if (filters.screenshots) out.has_screenshots = true;
  if (filters.kind !== "any") out.kind = filters.kind;
  return Object.keys(out).length > 0 ? out : undefined;
}

export interface QueryInputs {
  filters: MeetingFilters;
  settledPerson: string;
  settledSearch: string;
  listSort: ListSort;
  listOrder: ListOrder;
  searchSort: SearchSort;
}

/** The search query when there is settled search text, else the list query. */
export function currentQuery(inputs: QueryInputs): MeetingsQuery {
  const filters = filtersObject(inputs.filters, inputs.settledPerson);
  if (inputs.settledSearch !== "") {
    const params: Record<string, unknown> = { q: inputs.settledSearch };
    if (inputs.searchSort === "date") params.sort = "date";
    if (filters) params.filters = filters;
    return { kind: "search", params };
  }
  const params: Record<string, unknown> = { limit: LIST_LIMIT };
  if (inputs.listSort !== "date") params.sort = inputs.listSort;
  if (inputs.listOrder !== "desc") params.order = inputs.listOrder;
  if (filters) params.filters = filters;
  return { kind: "list", params };
}

/** Names the button that opened a meeting page, so that Back can give that button focus again. */
export function openKey(id: string, target?: PageTarget): string {
  return target ? `${id}\n${target.file}\n${target.line_start}` : id;
}

export interface SnippetPiece {
  text: string;
  marked: boolean;
}

/** A snippet's text split at its match marks (U+0002 opens a match, U+0003 closes it). */
export function snippetPieces(snippet: string): SnippetPiece[] {
  const pieces: SnippetPiece[] = [];
  let marked = false;
  for (const char of snippet) {
    if (char === "\u0002" || char === "\u0003") {
      marked = char === "\u0002";
      continue;
    }
    const last = pieces.at(-1);
    if (last && last.marked === marked) last.text += char;
    else pieces.push({ text: char, marked });
  }
  return pieces;
}

/** Where a search passage points, for the meeting page. */
export interface PageTarget {
  file: string;
  line_start: number;
  line_end: number;
  fp: string;
}

export function pageTarget(passage: Passage): PageTarget | undefined {
  if (passage.file === "") return undefined;
  return { file: passage.file, line_start: passage.line_start, line_end: passage.line_end, fp: passage.fp };
}

export function hitLabel(passage: Passage, t: TextFn, locale: Locale): string {
  const withLanguage = (text: string) => (passage.lang ? `${text} · ${displayLanguageName(passage.lang, locale)}` : text);
  const linePart =
    passage.line_start === passage.line_end
      ? t("meetings.hit.line", { n: passage.line_start })
      : t("meetings.hit.lines", { from: passage.line_start, to: passage.line_end });
  const joined = (...parts: (string | null)[]) => parts.filter((part) => part).join(", ");
  switch (passage.source) {
    case "title":
      return t("meetings.file.title");
    case "transcript":
    case "notes":
      return joined(t(`meetings.file.${passage.source}`), passage.at, linePart);
    case "translation":
      return joined(withLanguage(t("meetings.file.translation")), passage.at, linePart);
    case "summary":
      return withLanguage(t("meetings.file.summary"));
    case "visual":
      if (passage.photo) {
        return `${t(passage.visual_kind === "screenshot" ? "meetings.file.screenshot" : "meetings.file.photo")} ${passage.photo}`;
      }
      return joined(t("meetings.file.images"), linePart);
  }
}
