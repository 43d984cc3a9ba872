// The meeting setup kept in local storage: your language, their language, where, translation.
import { LANGUAGES } from "../../../text/languages";

export const SETUP_KEYS = {
  yourLang: "zemly-capture.yourLang",
  olderYourLang: "zemly-capture.myLang",
  theirLang: "zemly-capture.theirLang",
  dual: "zemly-capture.dual",
  translate: "zemly-capture.translate",
} as const;

export interface Setup {
  yourLang: string;
  theirLang: string;
  dualMode: boolean;
  /** A language code, or "" for none. */
  translateTo: string;
}

const known = (code: string) => LANGUAGES.some((l) => l.code === code);

export function readSetup(storage: Pick<Storage, "getItem">): Setup {
  const get = (key: string) => {
    try {
      return storage.getItem(key);
    } catch {
      return null;
    }
  };
  const yourLang = get(SETUP_KEYS.yourLang) ?? get(SETUP_KEYS.olderYourLang) ?? "no";
  const stored = get(SETUP_KEYS.translate) ?? "";
  const translateTo = stored === "1" ? (known(yourLang) ? yourLang : "") : known(stored) ? stored : "";
  return { yourLang, theirLang: get(SETUP_KEYS.theirLang) ?? "en", dualMode: get(SETUP_KEYS.dual) !== "0", translateTo };
}

export function writeSetup(storage: Pick<Storage, "setItem">, setup: Setup): void {
  try {
    storage.setItem(SETUP_KEYS.yourLang, setup.yourLang);
    storage.setItem(SETUP_KEYS.theirLang, setup.theirLang);
    storage.setItem(SETUP_KEYS.dual, setup.dualMode ? "1" : "0");
    storage.setItem(SETUP_KEYS.translate, setup.translateTo);
  } catch (error) {
    console.error("[capture] the setup could not be stored:", error);
  }
}
