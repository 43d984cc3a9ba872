// A one-line text that is cut in the middle when its place is too narrow: its start and its end stay
// in view, so names that share a long start (or a long end) are still told apart.

/** Characters of the end that are always shown whole. */
const END_CHARS = 14;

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
    <span className={`flex min-w-0 ${className}`} title={text}>
      <span className="truncate">{chars.slice(0, -END_CHARS).join("")}</span>
      <span className="shrink-0 whitespace-pre">{chars.slice(-END_CHARS).join("")}</span>
    </span>
  );
}
