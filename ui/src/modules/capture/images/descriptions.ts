// What the strip and the All images dialog say about a picture.
import { firstLine, pendingLabelKey, screenshotLines } from "../../../folder/visual";
import type { VisualEntry } from "../visuals/types";

export interface DescriptionLines {
  lines: string[];
  /** Described text is drawn in the normal colour; the other lines are muted. */
  described: boolean;
}

function notDescribed(entry: VisualEntry, t: (key: string) => string): string {
  if (entry.status === "pending") return t(pendingLabelKey(entry.kind === "screenshot" ? "screenshot" : "photo", true));
  return t(entry.failure === "unavailable" ? "capture.visual.unavailable" : "capture.visual.failed");
}

/** One line for the strip. */
export function stripText(entry: VisualEntry, t: (key: string) => string): DescriptionLines {
  if (entry.status !== "described") return { lines: [notDescribed(entry, t)], described: false };
  const text = entry.text ?? "";
  return { lines: [entry.kind === "screenshot" ? firstLine(text) : text], described: true };
}

/** Every line for the dialog: a screenshot's lines apart, a photo's text as one paragraph. */
export function dialogText(entry: VisualEntry, t: (key: string) => string): DescriptionLines {
  if (entry.status !== "described") return { lines: [notDescribed(entry, t)], described: false };
  const text = entry.text ?? "";
  return { lines: entry.kind === "screenshot" ? screenshotLines(text).split("\n").filter(Boolean) : [text], described: true };
}

export const imageMimeOf = (file: string) => (file.toLowerCase().endsWith(".png") ? "image/png" : "image/jpeg");
