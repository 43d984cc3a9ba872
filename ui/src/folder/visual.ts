// Pictures of a meeting as meeting.json lists them and as visual.txt describes them.
import { timedLine } from "./timed";

export type VisualSource = "camera" | "screen" | "paste" | "file";
export type VisualStatus = "pending" | "described" | "failed";

/** What the folder format needs of one picture of a meeting. */
export interface VisualImage {
  file: string;
  takenAt: Date;
  source: VisualSource;
  status: VisualStatus;
  kind: "photo" | "screenshot";
  failure?: "unavailable" | "failed";
  model?: string;
  description?: string;
}

export interface VisualJson {
  file: string;
  takenAt: string;
  source: VisualSource;
  status: VisualStatus;
  kind?: "screenshot";
  failure?: string;
  model?: string;
}

export function visualEntries(images: readonly VisualImage[]): VisualJson[] {
  return images.map((image) => ({
    file: image.file,
    takenAt: image.takenAt.toISOString(),
    source: image.source,
    status: image.status,
    ...(image.kind === "screenshot" ? { kind: "screenshot" as const } : {}),
    ...(image.status === "failed" && image.failure ? { failure: image.failure } : {}),
    ...(image.status === "described" && image.model ? { model: image.model } : {}),
  }));
}

/** Runs of line breaks, with the white space around them, become one space. */
export function flattenDescription(text: string): string {
  return text.replace(/\s*[\r\n]+\s*/g, " ").trim();
}

/** Non-blank lines, trimmed, joined with "\n". */
export function screenshotLines(text: string): string {
  return text
    .split(/\r\n|\n|\r/)
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .join("\n");
}

export function firstLine(text: string): string {
  const end = text.indexOf("\n");
  return end < 0 ? text : text.slice(0, end);
}

export function visualDescription(image: VisualImage): string {
  switch (image.status) {
    case "pending":
      return "(description pending)";
    case "failed":
      return `(no description — ${image.failure ?? "failed"})`;
    case "described":
      return image.kind === "screenshot"
        ? screenshotLines(image.description ?? "").split("\n").join(" ¶ ")
        : flattenDescription(image.description ?? "");
  }
}

export function visualText(images: readonly VisualImage[]): string {
  return images.map((image) => timedLine(`${image.file}: ${visualDescription(image)}`, image.takenAt)).join("");
}

export function pendingLabelKey(kind: "photo" | "screenshot", screenshotsAreRead: boolean): string {
  return kind === "screenshot" && screenshotsAreRead ? "capture.visual.reading" : "capture.visual.pending";
}
