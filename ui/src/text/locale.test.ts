import { describe, expect, test } from "vitest";
import { fillPlaceholders, initialLocale, localeFromLanguage, makeT } from "./locale";
import { LINUX_OVERRIDES } from "./linux";
import { EN } from "./table";

const storageWith = (value: string | null) => () => ({ getItem: () => value }) as unknown as Storage;
const throwingStorage = () => {
  throw new Error("denied");
};

test("the table is pinned by its golden file", async () => {
  const lines = Object.entries(EN).map(([key, text]) => `${key}\t${text}`);
  expect(lines).toHaveLength(524);
  await expect(lines.join("\n") + "\n").toMatchFileSnapshot("./texts.golden.txt");
});

test.each([
  ["nn-NO", "nb"], ["no", "nb"], ["NB_no", "nb"], [" nb ", "nb"],
  ["en-US", "en"], ["de", "en"], ["", "en"], [undefined, "en"],
])("system language %j gives %s", (tag, locale) => {
  expect(localeFromLanguage(tag)).toBe(locale);
});

describe("initialLocale", () => {
  test.each([
    ["nb", "en-GB", "nb"], ["en", "nb-NO", "en"], ["fr", "nb-NO", "nb"], ["NB", "en-GB", "en"], [null, "no", "nb"],
  ])("stored %j with system %s gives %s", (stored, system, locale) => {
    expect(initialLocale(system, storageWith(stored))).toBe(locale);
  });

  test("storage that throws counts as nothing stored", () => {
    expect(initialLocale("nb", throwingStorage as never)).toBe("nb");
  });
});

describe("t", () => {
  const t = makeT("en");
  test.each([
    [["shell.sidebar.versionTitle", { version: "1.2.3" }], "Zemly 1.2.3"],
    [["shell.sidebar.versionTitle"], "Zemly {version}"],
    [["shell.quit.listJoin", { a: "Zudoziv" }], "Zudoziv, {b}"],
    [["no.such.key", { a: 1 }], "no.such.key"],
    [["meetings.hit.lines", { from: 3, to: 7 }], "lines 3–7"],
    [["shell.sidebar.version", {}], "v{version}"],
  ] as const)("%j gives %j", (args, text) => {
    expect(t(...(args as unknown as [string, Record<string, unknown>]))).toBe(text);
  });

  test("nb falls back to the English texts", () => {
    expect(makeT("nb")("capture.header.tabUpload")).toBe("Upload a file");
  });

  test("a value is inserted as is and not filled again", () => {
    expect(fillPlaceholders("{a} and {b}", { a: "{b}", b: "x" })).toBe("{b} and x");
  });

  test("typographic characters are part of the texts", () => {
    expect(t("shell.quit.ending", { modules: "Zudoziv" })).toBe("Ending Zudoziv… Zemly quits when it has finished.");
    expect(t("capture.panel.imageTooLarge", { size: "9 MB", max: "8 MB" })).toBe(
      "not sent — 9 MB is over the panel's 8 MB limit; add it from the Zudoziv window",
    );
  });
});

test("the Linux overrides replace existing texts, e.g. the keyring removal line; no shown instruction names the Mac's keys or places", () => {
  for (const key of Object.keys(LINUX_OVERRIDES)) expect(EN).toHaveProperty([key]);
  const t = makeT("en");
  const macOnly = Object.keys(EN).filter((key) => /⌘|System Settings|Keychain|the Dock|iPhone|Snipping Tool|to Applications/.test(t(key)));
  expect(macOnly).toEqual([]);
  expect(makeT("nb")("shell.settings.zemlyRemoveCommand", { service: "com.vostrane.zemly.kest.login" })).toBe(
    "secret-tool clear service com.vostrane.zemly.kest.login account zemly-account",
  );
});
