// The meetings module's shared formats: dates, lengths, index sizes and language names in the
// display locale, and the rule for a meeting id that is a plain folder name.
import type { Locale, TextFn } from "../../text/locale";

export const displayLocale = (locale: Locale) => (locale === "nb" ? "nb-NO" : "en-GB");

export function formatMeetingDate(ms: number, locale: Locale): string {
  return new Intl.DateTimeFormat(displayLocale(locale), {
    day: "numeric",
    month: "short",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  }).format(new Date(ms));
}

export function formatMeetingLength(seconds: number | null, t: TextFn): string {
  if (seconds === null) return "—";
  const minutes = Math.floor(seconds / 60 + 0.5);
  if (minutes === 0) return t("meetings.length.underMinute");
  if (minutes < 60) return t("meetings.length.minutes", { n: minutes });
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? t("meetings.length.hours", { h }) : t("meetings.length.hoursMinutes", { h, m });
}

export function displayLanguageName(code: string, locale: Locale): string {
  try {
    return new Intl.DisplayNames([displayLocale(locale)], { type: "language", fallback: "none" }).of(code) ?? code;
  } catch {
    return code; // not a valid language tag
  }
}

const SIZE_UNITS = ["byte", "kilobyte", "megabyte", "gigabyte"] as const;

export function formatIndexSize(bytes: number, locale: Locale): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < SIZE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return new Intl.NumberFormat(displayLocale(locale), {
    style: "unit",
    unit: SIZE_UNITS[unit],
    unitDisplay: "short",
    maximumFractionDigits: 1,
  }).format(value);
}

/** A meeting id that names one folder: reads and folder opening refuse any other. */
export function isPlainMeetingId(id: string): boolean {
  return id !== "" && id !== "." && id !== ".." && !/[/\\]/.test(id);
}
