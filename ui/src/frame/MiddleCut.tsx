// A one-line text that is cut in the middle when its place is too narrow: its start and its end stay
// in view, so names that share a long start (or a long end) are still told apart.

/** Characters of the end that stay in view: a file's extension and what comes before it. */
const END_CHARS = 10;

export function MiddleCut({ text, className = "" }: { text: string; className?: string }) {
  const chars = Array.from(text);
  if (chars.length <= END_CHARS * 2) {
    return (
      <span className={`truncate ${className}`} title={text}>
        {text}
      </span>
    );
  }
  return (
    // The start gives way first; the end only once the start is gone, in a place narrower than it.
    <span className={`flex min-w-0 overflow-hidden ${className}`} title={text}>
      <span className="min-w-0 shrink-[1000] truncate">{chars.slice(0, -END_CHARS).join("")}</span>
      <span className="min-w-0 truncate whitespace-pre">{chars.slice(-END_CHARS).join("")}</span>
    </span>
  );
}
