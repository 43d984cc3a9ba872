// What the meeting setup shows, from the stored setup and the picks made for the coming meeting.
import { LANGUAGES } from "../../../text/languages";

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

/** A device's label, else "mic" and the first six characters of its id. */
export function deviceLabel(device: { deviceId: string; label: string }, t: (key: string, values?: Record<string, unknown>) => string): string {
  return device.label || t("capture.setup.micFallback", { id: device.deviceId.slice(0, 6) });
}
