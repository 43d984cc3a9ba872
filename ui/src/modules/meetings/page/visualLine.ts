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
