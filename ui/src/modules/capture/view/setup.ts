// What the meeting setup shows, from the stored setup and the picks made for the coming meeting.
import { LANGUAGES } from "../../../text/languages";
import type { Microphone } from "../session/microphones";

export const CHIP_LANGUAGES = ["en", "no", "da", "sv", "de", "zh"] as const;

/** A code's English name from the language list; a code outside the list stands for itself. */
export const languageListName = (code: string) => LANGUAGES.find((l) => l.code === code)?.name ?? code;

export interface Picks {
  pickedWhere: boolean;
  pickedTheir: boolean;
}

export const setupReady = (p: Picks, dualMode: boolean) => p.pickedWhere && (!dualMode || p.pickedTheir);

export type WhereShown = "unpicked" | "online" | "room";
export const whereShown = (p: Picks, dualMode: boolean): WhereShown => (!p.pickedWhere ? "unpicked" : dualMode ? "online" : "room");

export interface SummaryInput extends Picks {
  dualMode: boolean;
  yourLang: string;
  theirLang: string;
  translateTo: string;
  zemlyAccount: boolean;
}

export function summaryText(s: SummaryInput): string {
  const you = s.yourLang.toUpperCase();
  switch (whereShown(s, s.dualMode)) {
    case "unpicked":
      return `${you} ⇄ ?`;
    case "room":
      return you;
    case "online": {
      const their = s.pickedTheir ? s.theirLang.toUpperCase() : "?";
      const translation = s.translateTo && !s.zemlyAccount ? ` → ${s.translateTo.toUpperCase()}` : "";
      return `${you} ⇄ ${their}${translation}`;
    }
  }
}

/**
 * A microphone's label: its description, with its source name beside it where another in the list has
 * the same description (two of the same headset), marked when it is chosen but no longer there.
 */
export function microphoneLabel(microphone: Microphone, list: readonly Microphone[], t: (key: string, values?: Record<string, unknown>) => string): string {
  const twins = list.filter((other) => other.description === microphone.description).length > 1;
  const label = twins ? `${microphone.description} (${microphone.name})` : microphone.description;
  return microphone.gone ? t("capture.setup.micGone", { mic: label }) : label;
}
