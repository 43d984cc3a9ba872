// A one-line text that is cut in the middle when its place is too narrow: its start and its end stay
// in view, so names that share a long start (or a long end) are still told apart; the whole text is
// its title.

/** Characters of the end that stay in view at least: a file's extension and what comes before it. */
const END_CHARS = 10;
/** Characters kept before the last one where a name differs from another: "03-12" of a date. */
const DIFF_CHARS = 5;

/**
 * How many characters of the end of `text` stay in view so that it reads apart from each of
 * `others` that shares its end: the shared end and the few characters before it.
 */
export function endToKeep(text: string, others: readonly string[]): number {
  const chars = Array.from(text);
  let shared = 0;
  for (const other of others) {
    if (other === text) continue;
    const them = Array.from(other);
    let same = 0;
    while (same < chars.length && same < them.length && chars[chars.length - 1 - same] === them[them.length - 1 - same]) same += 1;
    shared = Math.max(shared, same);
  }
  return shared === 0 ? END_CHARS : Math.max(END_CHARS, shared + DIFF_CHARS);
}

/** `end`: the characters of the end that stay in view (`endToKeep`). */
export function MiddleCut({ text, className = "", end = END_CHARS }: { text: string; className?: string; end?: number }) {
  const chars = Array.from(text);
  if (chars.length <= Math.max(END_CHARS * 2, end)) {
    return (
      <span className={`truncate ${className}`} title={text}>
        {text}
      </span>
    );
  }
  return (
    // The start gives way first; the end only once the start is gone, in a place narrower than it.
    <span className={`flex min-w-0 overflow-hidden ${className}`} title={text}>
      <span className="min-w-0 shrink-[1000] truncate">{chars.slice(0, -end).join("")}</span>
      <span className="min-w-0 truncate whitespace-pre">{chars.slice(-end).join("")}</span>
    </span>
  );
}
