/** A setting that is on or off: the whole row is the switch. */
export function SwitchRow(props: { label: string; value: boolean; disabled?: boolean; onChange: (value: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.value}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.value)}
      className="flex w-full items-center justify-between gap-3 rounded-md py-1.5 text-left text-sm disabled:opacity-50"
    >
      <span>{props.label}</span>
      <span className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${props.value ? "bg-primary" : "bg-muted border border-border"}`} aria-hidden>
        <span className={`absolute top-0.5 size-4 rounded-full bg-background shadow transition-all ${props.value ? "right-0.5" : "left-0.5"}`} />
      </span>
    </button>
  );
}
