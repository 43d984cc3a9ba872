// One line of a meeting's image list: "[hh:mm:ss] photo_01.jpg: lead ¶ text ¶ look".
export interface VisualLine {
  time: string | null;
  name: string | null;
  lead: string | null;
  texts: string[];
  look: string | null;
}

const HEAD = /^\[(\d{2}:\d{2}:\d{2})\] (\S+?):( |$)/;

export function parseVisualLine(line: string): VisualLine {
  const head = HEAD.exec(line);
  const rest = head ? line.slice(head[0].length) : line;
  const pieces = rest === "" ? [] : rest.split(" ¶ ");
  return {
    time: head ? head[1] : null,
    name: head ? head[2] : null,
    lead: pieces[0] ?? null,
    texts: pieces.length === 2 ? [pieces[1]] : pieces.slice(1, -1),
    look: pieces.length >= 3 ? pieces[pieces.length - 1] : null,
  };
}

/** The page's file order: by kind, then by name. */
const SOURCE_ORDER = ["summary", "transcript", "notes", "visual", "translation"];

export function orderFiles<F extends { source: string; name: string }>(files: readonly F[]): F[] {
  return [...files].sort((a, b) => SOURCE_ORDER.indexOf(a.source) - SOURCE_ORDER.indexOf(b.source) || a.name.localeCompare(b.name));
}

/** One "# Name: value" line at the top of a transcript. */
export interface HeaderEntry {
  name: string;
  value: string;
}

const HEADER_RULE = "-".repeat(40);

/**
 * The header at the top of a transcript's lines: its "#" lines, and how many lines it takes with
 * the rule of 40 '-' after them (the index skips the same lines when it cuts passages).
 */
export function transcriptHeader(lines: readonly string[]): { entries: HeaderEntry[]; lines: number } {
  const entries: HeaderEntry[] = [];
  let count = 0;
  for (; count < lines.length && lines[count].startsWith("#"); count++) {
    const text = lines[count].replace(/^#+\s*/, "");
    const colon = text.indexOf(": ");
    entries.push(colon < 0 ? { name: "", value: text.trim() } : { name: text.slice(0, colon), value: text.slice(colon + 2).trim() });
  }
  if (count > 0 && lines[count] === HEADER_RULE) count++;
  return { entries, lines: count };
}
