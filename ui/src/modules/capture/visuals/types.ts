// The pictures of a meeting as the capture session holds them, and the describer that writes their
// descriptions.
import type { TraceFn } from "../../../audio/mute";
import type { VisualImage, VisualSource, VisualStatus } from "../../../folder/visual";

export type { VisualSource, VisualStatus };

export type ImageMime = "image/jpeg" | "image/png";
export type VisualKind = "screenshot";

/** One accepted picture of the running meeting. */
export interface VisualEntry {
  id: string;
  /** ‘photo_07.png’, inside the meeting folder. */
  file: string;
  takenAt: Date;
  source: VisualSource;
  /** "screenshot" for screenshots; absent for every other picture, which counts as a photo. */
  kind?: VisualKind;
  status: VisualStatus;
  /** The cleaned description, with "described". */
  text?: string;
  /** "unavailable": no describer when it was accepted; "failed": the describer failed or gave nothing. */
  failure?: "unavailable" | "failed";
  model?: string;
}

export interface Description {
  text: string;
  model?: string;
}

/** Describes one picture; rejects when it cannot. */
export type Describer = (bytes: Uint8Array, mime: ImageMime, takenAt: Date, kind?: VisualKind) => Promise<Description>;

/** Answers the new record's id, or false when the picture is refused. */
export type AddImage = (bytes: Uint8Array, mime: string, source: VisualSource, kind?: VisualKind) => Promise<string | false>;

/** What the folder format (visual.txt, meeting.json) needs of a record. */
export function toVisualImage(entry: VisualEntry): VisualImage {
  return {
    file: entry.file,
    takenAt: entry.takenAt,
    source: entry.source,
    status: entry.status,
    kind: entry.kind ?? "photo",
    ...(entry.failure ? { failure: entry.failure } : {}),
    ...(entry.model ? { model: entry.model } : {}),
    ...(entry.text !== undefined ? { description: entry.text } : {}),
  };
}

/** The trace sink with its own failures swallowed: tracing never changes what pictures do. */
export function quietTrace(trace: TraceFn): TraceFn {
  return (type, data) => {
    try {
      trace(type, data);
    } catch {
      // a failing trace sink changes nothing
    }
  };
}
