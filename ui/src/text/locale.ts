// The user-interface language: "en" or "nb". Only English has a table; "nb" differs in date and
// language-name formatting (the meetings module).
import { LINUX_OVERRIDES } from "./linux";
import { EN } from "./table";

export type Locale = "en" | "nb";

const LOCALE_KEY = "zemly.locale";
/** English as shown on this platform: the table with the Linux overrides. */
const EN_HERE: Partial<Record<string, string>> = { ...EN, ...LINUX_OVERRIDES };
const TABLES: Record<Locale, Partial<Record<string, string>>> = { en: EN_HERE, nb: {} };

export function localeFromLanguage(tag: string | undefined | null): Locale {
  const base = (tag ?? "").trim().toLowerCase().split(/[-_]/)[0];
  return base === "nb" || base === "nn" || base === "no" ? "nb" : "en";
}

export function storedLocale(storage: () => Storage = () => localStorage): Locale | undefined {
  try {
    const value = storage().getItem(LOCALE_KEY);
    return value === "en" || value === "nb" ? value : undefined;
  } catch {
    return undefined;
  }
}

export function initialLocale(language: string | undefined = globalThis.navigator?.language, storage?: () => Storage): Locale {
  return storedLocale(storage) ?? localeFromLanguage(language);
}

export type Values = Record<string, unknown>;
export type TextFn = (key: string, values?: Values) => string;

/** Replaces {name} placeholders in one left-to-right pass; unknown names stay as written. */
export function fillPlaceholders(text: string, values: Values): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function makeT(locale: Locale): TextFn {
  const table = TABLES[locale];
  return (key, values) => {
    const text = table[key] ?? EN_HERE[key] ?? key;
    return values ? fillPlaceholders(text, values) : text;
  };
}
