export function StatusBadge({ pending, children }: { pending?: boolean; children: string }) {
  const tone = pending ? "bg-amber-500/15 text-amber-700" : "bg-destructive/15 text-destructive";
  return (
    <span data-tone={pending ? "pending" : "active"} className={`rounded-sm px-1.5 py-0.5 font-mono text-[11px] uppercase tracking-widest ${tone}`}>
      {children}
    </span>
  );
}
