// The meeting setup: the summary chip that opens it, where the meeting is, the languages, the
// translation, the microphone and the Start button of the popover.
import { ChevronDown, CircleHelp, Laptop, Mic, Users } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { useShell } from "../../../frame/services";
import { LANGUAGES } from "../../../text/languages";
import { buttonOutline } from "../../../theme/buttons";
import type { Microphone } from "../session/microphones";
import { CHIP_LANGUAGES, languageListName, microphoneLabel, summaryText, whereShown, type SummaryInput } from "./setup";

const toggle = (pressed: boolean) =>
  `inline-flex items-center gap-1.5 rounded-md border px-2.5 py-1 text-sm ${pressed ? "border-primary bg-primary text-primary-foreground" : "border-border bg-background hover:bg-accent"}`;

const WHERE_ICON = { unpicked: CircleHelp, online: Laptop, room: Users };
const WHERE_LABEL = { unpicked: "capture.setup.where", online: "capture.setup.online", room: "capture.setup.room" };

export function SetupSummary({ setup, micLabel, open, onToggle }: { setup: SummaryInput; micLabel: string; open: boolean; onToggle(): void }) {
  const { t } = useShell();
  const where = whereShown(setup, setup.dualMode);
  const Icon = WHERE_ICON[where];
  const label = t(WHERE_LABEL[where]);
  const summary = summaryText(setup);
  return (
    <button
      type="button"
      aria-label={t("capture.setup.edit")}
      aria-expanded={open}
      aria-haspopup="dialog"
      title={[label, summary, micLabel].filter(Boolean).join(" · ")}
      onClick={onToggle}
      className="inline-flex min-w-0 items-center gap-1.5 rounded-md border border-border bg-background px-2.5 py-1 text-sm hover:bg-accent"
    >
      <Icon className="size-4 shrink-0" aria-hidden />
      <span>{label}</span>
      <span className="font-mono text-xs text-muted-foreground" data-testid="setup-summary">
        {summary}
      </span>
      {micLabel && (
        <>
          <span aria-hidden="true">·</span>
          <Mic className="size-3.5 shrink-0" aria-hidden />
          <span className="max-w-[180px] truncate text-xs">{micLabel}</span>
        </>
      )}
      <ChevronDown className="size-4 shrink-0" aria-hidden />
    </button>
  );
}

export function LanguageChips({ label, value, onChoose }: { label: string; value: string | null; onChoose(code: string): void }) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-1">
      {CHIP_LANGUAGES.map((code) => (
        <button key={code} type="button" aria-pressed={value === code} title={languageListName(code)} onClick={() => onChoose(code)} className={toggle(value === code)}>
          {code.toUpperCase()}
        </button>
      ))}
    </div>
  );
}

export interface SetupPopoverProps {
  setup: SummaryInput;
  setDualMode(dual: boolean): void;
  setYourLang(code: string): void;
  setTheirLang(code: string): void;
  setTranslateTo(code: string): void;
  pickWhere(): void;
  pickTheir(): void;
  devices: Microphone[];
  /** The chosen microphone's source name; "" for the system's default. */
  deviceId: string;
  setDeviceId(id: string): void;
  micLabel: string;
  canStart: boolean;
  setupReady: boolean;
  /** Why Start is refused once the setup is complete, if it is. */
  refusedHint?: string;
  onStart(): void;
}

export function SetupPopover(p: SetupPopoverProps) {
  const { t } = useShell();
  const start = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const where = whereShown(p.setup, p.setup.dualMode);
  // Enter starts the meeting once it can: the Start button takes the focus when it opens ready, and
  // when it becomes enabled while the focus is in the popover but not in a select.
  useEffect(() => {
    if (!p.canStart) return;
    const focused = document.activeElement;
    const inside = focused !== null && box.current?.contains(focused);
    if (!inside || focused?.tagName !== "SELECT") start.current?.focus();
  }, [p.canStart]);
  const row = (label: string, control: ReactNode) => (
    <>
      <span className="pt-1 text-sm text-muted-foreground">{label}</span>
      {control}
    </>
  );
  const hint = !p.setupReady ? t(where === "unpicked" ? "capture.setup.pickWhere" : "capture.setup.pickTheir") : (p.refusedHint ?? "");
  return (
    <div ref={box} role="dialog" aria-label={t("capture.setup.edit")} className="absolute top-full right-0 z-40 mt-1.5 flex w-[400px] max-w-[calc(100vw-2rem)] flex-col gap-3 rounded-lg border bg-popover p-4 text-popover-foreground shadow-lg">
      <p className="text-sm font-medium">{t("capture.setup.where")}</p>
      <div className="grid grid-cols-2 gap-2">
        {([true, false] as const).map((dual) => {
          const Icon = dual ? Laptop : Users;
          return (
            <button
              key={String(dual)}
              type="button"
              aria-pressed={p.setup.pickedWhere && p.setup.dualMode === dual}
              title={t(dual ? "capture.setup.onlineTitle" : "capture.setup.roomTitle")}
              onClick={() => {
                p.setDualMode(dual);
                p.pickWhere();
              }}
              className={`${toggle(p.setup.pickedWhere && p.setup.dualMode === dual)} justify-center`}
            >
              <Icon className="size-4" aria-hidden />
              {t(dual ? "capture.setup.online" : "capture.setup.room")}
            </button>
          );
        })}
      </div>
      <div className="grid grid-cols-[112px_1fr] gap-x-2 gap-y-2">
        {where === "online" && (
          <>
            {row(t("capture.setup.youSpeak"), <LanguageChips label={t("capture.setup.youSpeak")} value={p.setup.yourLang} onChoose={p.setYourLang} />)}
            {row(
              t("capture.setup.theySpeak"),
              <LanguageChips
                label={t("capture.setup.theySpeak")}
                value={p.setup.pickedTheir ? p.setup.theirLang : null}
                onChoose={(code) => {
                  p.setTheirLang(code);
                  p.pickTheir();
                }}
              />,
            )}
            {!p.setup.zemlyAccount &&
              row(
                t("capture.setup.translation"),
                <select
                  aria-label={t("capture.setup.translation")}
                  title={t("capture.setup.translationTitle")}
                  value={p.setup.translateTo}
                  onChange={(e) => p.setTranslateTo(e.target.value)}
                  className="rounded-md border bg-background px-2 py-1 text-sm"
                >
                  <option value="">{t("capture.setup.translateOff")}</option>
                  {LANGUAGES.map((l) => (
                    <option key={l.code} value={l.code}>
                      {l.name}
                    </option>
                  ))}
                </select>,
              )}
          </>
        )}
        {where === "room" && row(t("capture.setup.language"), <LanguageChips label={t("capture.setup.language")} value={p.setup.yourLang} onChoose={p.setYourLang} />)}
        {row(
          t("capture.setup.microphone"),
          <select
            aria-label={t("capture.setup.microphone")}
            title={p.micLabel || undefined}
            value={p.deviceId}
            onChange={(e) => p.setDeviceId(e.target.value)}
            className="min-w-0 rounded-md border bg-background px-2 py-1 text-sm"
          >
            <option value="">{t("capture.setup.micDefault")}</option>
            {p.devices.map((d) => (
              <option key={d.name} value={d.name}>
                {microphoneLabel(d, p.devices, t)}
              </option>
            ))}
          </select>,
        )}
      </div>
      <button
        ref={start}
        type="button"
        disabled={!p.canStart}
        aria-describedby={hint ? "setup-start-hint" : undefined}
        onClick={p.onStart}
        className={`${buttonOutline} w-full border-go bg-go text-white hover:bg-go/90`}
      >
        {t("capture.setup.start")}
      </button>
      {hint && (
        <p id="setup-start-hint" className="text-center text-xs text-muted-foreground">
          {hint}
        </p>
      )}
    </div>
  );
}
