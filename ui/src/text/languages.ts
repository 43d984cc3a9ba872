// The UI's language list: codes and English names, in this order.
export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "no", name: "Norwegian" },
  { code: "da", name: "Danish" },
  { code: "sv", name: "Swedish" },
  { code: "de", name: "German" },
  { code: "es", name: "Spanish" },
  { code: "fr", name: "French" },
  { code: "it", name: "Italian" },
  { code: "nl", name: "Dutch" },
  { code: "pl", name: "Polish" },
  { code: "zh", name: "Chinese" },
] as const;

/** The English name of a code's language ("nb-NO" looks up "nb"); "English" when unknown. */
export function languageName(code: string): string {
  const base = code.split("-")[0].toLowerCase();
  return LANGUAGES.find((l) => l.code === base)?.name ?? "English";
}
