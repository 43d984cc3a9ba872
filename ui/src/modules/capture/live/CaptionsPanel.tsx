// The captions column: the meeting's lines so far, translations at full strength and source lines
// dimmed, the interim line in italics, kept scrolled to the newest.
import { useLayoutEffect, useRef } from "react";
import { useShell } from "../../../frame/services";
import type { CaptionEntry, CaptionState } from "../captions/state";

function tagOf(entry: CaptionEntry, t: (key: string) => string): string {
  if (entry.kind === "translation") return entry.lang;
  return entry.speaker ?? t("capture.captions.sourceTag");
}

export function CaptionsPanel({ captions, isLive }: { captions: CaptionState; isLive: boolean }) {
  const { t } = useShell();
  const list = useRef<HTMLDivElement>(null);
  const interim = !captions.source.isFinal && captions.source.text.trim() !== "" ? captions.source.text : "";
  useLayoutEffect(() => {
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [captions.history.length, interim]);
  const tag = "mr-2 font-mono text-[10px] uppercase tracking-widest text-muted-foreground";
  return (
    <section aria-label={t("capture.captions.title")} className="flex min-w-0 flex-col gap-2 rounded-lg border bg-card p-4">
      <h3 className="text-sm font-semibold">{t("capture.captions.title")}</h3>
      {captions.sttDegraded && isLive && <p className="text-sm text-yellow-600">{t("capture.captions.degraded")}</p>}
      <div ref={list} className="max-h-64 overflow-y-auto text-sm" data-testid="captions">
        {captions.history.map((entry, k) => (
          <p key={k} data-kind={entry.kind} className={entry.kind === "source" ? "opacity-55" : undefined}>
            <span className={tag}>{tagOf(entry, t)}</span>
            {entry.text}
          </p>
        ))}
        {interim && (
          <p className="italic opacity-50">
            <span className={tag}>{t("capture.captions.interimTag")}</span>
            {interim}
          </p>
        )}
        {captions.history.length === 0 && !interim && isLive && <p className="text-muted-foreground">{t("capture.captions.awaiting")}</p>}
      </div>
    </section>
  );
}
