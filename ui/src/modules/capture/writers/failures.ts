import type { TraceFn } from "../../../audio/mute";
import type { WriteTrouble } from "../../../folder/held";

export type SaveWhat = "transcript" | "translation" | "summary" | "notes" | "meeting_json" | "photo" | "visual";

/** Logs a failed write with the writer's tag; the first of a meeting (or each, with `every`) goes to the trace. */
export function failureRecorder(what: SaveWhat, tag: string, trace: () => TraceFn, every = false) {
  let count = 0;
  return {
    record(error: unknown, ...detail: unknown[]) {
      count += 1;
      console.error(tag, ...detail, error);
      if (every || count === 1) trace()("save", { what, at: "error", stage: "write" });
    },
  };
}

export const parentOf = (path: string) => path.slice(0, path.lastIndexOf("/"));

/** A file of a meeting before the current one (or of the notes' draft) whose writes wait for the disk. */
export interface HeldFile {
  path: string;
  trouble: WriteTrouble;
}
