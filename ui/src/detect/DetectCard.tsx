// The page of the meeting-detected card window.
import { CalendarClock, Mic, MoreHorizontal } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import { usePlatform } from "../platform/context";
import { initialLocale, makeT, type TextFn } from "../text/locale";
import { buttonOutline, buttonPrimary } from "../theme/buttons";
import { CardModel, cardTitle, cardTitleParts, type CardPrompt } from "./cardModel";

function Card({ prompt, model, t }: { prompt: CardPrompt; model: CardModel; t: TextFn }) {
  const [menu, setMenu] = useState(false);
  const title = cardTitle(prompt, t);
  const { lead, tail } = cardTitleParts(prompt, t);
  const calendar = prompt.source === "calendar";
  const Icon = calendar ? CalendarClock : Mic;
  return (
    <div
      role="alertdialog"
      aria-live="assertive"
      aria-label={title}
      className="flex h-screen flex-col justify-between gap-3 rounded-lg border border-border bg-background p-3 select-none motion-safe:animate-[card-fade-in_200ms_ease-out]"
    >
      <div className="flex items-start gap-2.5">
        <Icon className="mt-0.5 size-5 shrink-0 text-primary" aria-hidden />
        <div className="min-w-0 flex-1">
          <p className="flex text-sm font-semibold">
            <span className="truncate">{lead}</span>
            {tail && <span className="shrink-0 whitespace-pre">{tail}</span>}
          </p>
          <p className="text-xs text-muted-foreground">{t("shell.detect.subtitle")}</p>
        </div>
        {!calendar && (
          <div className="relative">
            <button type="button" aria-label={t("shell.detect.more")} aria-haspopup="menu" aria-expanded={menu} className="rounded p-1 hover:bg-accent" onClick={() => setMenu(!menu)}>
              <MoreHorizontal className="size-4" aria-hidden />
            </button>
            {menu && (
              <div role="menu" className="absolute top-full right-0 z-10 rounded-md border border-border bg-popover p-1 shadow">
                <button
                  type="button"
                  role="menuitem"
                  className="w-max rounded px-2 py-1 text-left text-xs hover:bg-accent"
                  onClick={() => {
                    setMenu(false);
                    model.mute();
                  }}
                >
                  {t("shell.detect.mute", { app: prompt.name })}
                </button>
              </div>
            )}
          </div>
        )}
      </div>
      <div className="flex justify-end gap-2">
        <button type="button" className={buttonOutline} onClick={model.notNow}>
          {t("shell.detect.notNow")}
        </button>
        <button type="button" className={buttonPrimary} onClick={model.start}>
          {t("shell.detect.start")}
        </button>
      </div>
    </div>
  );
}

export function DetectCardApp() {
  const platform = usePlatform();
  const [t] = useState(() => makeT(initialLocale()));
  const [model] = useState(() => new CardModel((event, payload) => void platform.emit(event, payload).catch(() => undefined)));
  const prompt = useSyncExternalStore(model.subscribe, model.get);

  useEffect(() => {
    let alive = true;
    const listening = [
      platform.listen<CardPrompt>("detect:show", (payload) => model.show(payload)),
      platform.listen("detect:hide", () => model.hide()),
    ];
    Promise.all(listening).then(
      () => alive && void platform.emit("detect:ready").catch(() => undefined),
      (error: unknown) => console.error("[detect] cannot listen", error),
    );
    return () => {
      alive = false;
      model.dispose();
      listening.forEach((p) => void p.then((stop) => stop(), () => undefined));
    };
  }, [platform, model]);

  // A new prompt key draws a fresh card, which also closes its menu.
  return prompt ? <Card key={prompt.key} prompt={prompt} model={model} t={t} /> : null;
}
