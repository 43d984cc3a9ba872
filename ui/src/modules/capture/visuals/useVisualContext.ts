// The capture session's pictures as a hook: one VisualContext for the session's life, fed with the
// meeting folder, whether pictures are accepted, the describer and the trace sink.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { TraceFn } from "../../../audio/mute";
import { usePlatform } from "../../../platform/context";
import type { AddImage, Describer, VisualEntry } from "./types";
import { VisualContext, type PicturesSaved } from "./visualContext";

export interface VisualContextValue {
  entries: readonly VisualEntry[];
  addImage: AddImage;
  /** The records of the pictures on disk, and the files held until the disk takes them. */
  saved: PicturesSaved;
  settle(): Promise<readonly VisualEntry[]>;
  readImage(file: string): Promise<Uint8Array | undefined>;
  whenWritten(): Promise<void>;
  drop(): void;
}

/**
 * `folder`: the meeting folder (relative to Documents), set at Start; a new one starts a new
 * meeting, none forgets it. `live`: pictures are accepted. `describe`: only while the AI is ready.
 */
export function useVisualContext(folder: string | undefined, live: boolean, describe: Describer | undefined, onTrace: TraceFn): VisualContextValue {
  const { files } = usePlatform();
  const [context] = useState(() => new VisualContext({ files }));
  context.describe = describe;
  context.trace = onTrace;
  useEffect(() => context.setMeeting(folder), [context, folder]);
  useEffect(() => context.setLive(live), [context, live]);
  useEffect(() => () => context.dispose(), [context]);
  const entries = useSyncExternalStore(context.subscribe, context.entries);
  const saved = useSyncExternalStore(context.subscribe, context.saved);
  return {
    entries,
    saved,
    addImage: context.addImage,
    settle: () => context.settle(),
    readImage: (file) => context.readImage(file),
    whenWritten: () => context.whenWritten(),
    drop: () => context.drop(),
  };
}
