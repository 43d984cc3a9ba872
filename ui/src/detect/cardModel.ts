// The meeting-detected card's state: one prompt at a time, closed by the user's answer, by the
// native side, or after 15 s without an answer.
import type { TextFn } from "../text/locale";

export const CARD_TIMEOUT_MS = 15_000;

export interface CardPrompt {
  kind: "meeting" | "browser" | "other" | "system";
  key: string;
  name: string;
  source?: "mic" | "calendar";
  event?: { id: string; title: string; conference: string | null } | null;
}

export type CardAnswer = "detect:start" | "detect:not-now" | "detect:closed" | "detect:mute";

export class CardModel {
  private prompt: CardPrompt | null = null;
  private timer?: ReturnType<typeof setTimeout>;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly send: (event: CardAnswer, payload: Record<string, unknown>) => void) {}

  get = (): CardPrompt | null => this.prompt;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  show(prompt: CardPrompt): void {
    clearTimeout(this.timer);
    this.set(prompt);
    this.timer = setTimeout(() => this.answer("detect:closed"), CARD_TIMEOUT_MS);
  }

  /** The native side hid the card: nothing is sent. */
  hide(): void {
    clearTimeout(this.timer);
    this.set(null);
  }

  start = () => this.answer("detect:start");
  notNow = () => this.answer("detect:not-now");
  /** Never for a calendar prompt: muting is for applications. */
  mute = () => {
    if (this.prompt && this.prompt.source !== "calendar") this.answer("detect:mute", { name: this.prompt.name });
  };

  dispose(): void {
    clearTimeout(this.timer);
  }

  private answer(event: CardAnswer, extra: Record<string, unknown> = {}): void {
    const prompt = this.prompt;
    clearTimeout(this.timer);
    this.set(null);
    if (!prompt) return;
    this.send(event, { key: prompt.key, ...(prompt.event ? { eventId: prompt.event.id } : {}), ...extra });
  }

  private set(prompt: CardPrompt | null): void {
    this.prompt = prompt;
    for (const listener of [...this.listeners]) listener();
  }
}

/**
 * The title as drawn on its one line: a long event title is cut, never what follows it (" (Meet)"),
 * so `tail` is kept whole beside the cut `lead`.
 */
export function cardTitleParts(prompt: CardPrompt, t: TextFn): { lead: string; tail: string } {
  const title = cardTitle(prompt, t);
  const event = prompt.source !== "calendar" ? prompt.event?.title : undefined;
  return event && title.startsWith(event) ? { lead: event, tail: title.slice(event.length) } : { lead: title, tail: "" };
}

export function cardTitle(prompt: CardPrompt, t: TextFn): string {
  const via = prompt.kind === "browser" && prompt.event?.conference === "meet" ? t("shell.detect.viaMeet") : prompt.name;
  if (prompt.source === "calendar" && prompt.event) return t("shell.detect.titleCalendar", { event: prompt.event.title });
  if (prompt.event) return t("shell.detect.titleLinked", { event: prompt.event.title, via });
  if (prompt.kind === "meeting") return t("shell.detect.titleMeeting", { app: prompt.name });
  return t("shell.detect.titleBrowser", { app: prompt.name });
}
