// The meeting's writes that do not complete: named once they have run for STALLED_AFTER_MS, for the
// live view, and all of them, for a quit.
import { useCallback, useEffect, useState } from "react";
import { NOTES_DRAFT, UPLOAD_ROOT } from "../../../folder/names";
import { stalledAt, type UnderWay, type WritesUnderWay } from "../../../folder/underWay";
import { heldName } from "./writes";

/** A meeting file's name as the window shows it, by its folder unless it is the meeting's on screen; undefined for files of no meeting. */
export function meetingFileName(path: string, folderName: string | undefined): string | undefined {
  if (path !== NOTES_DRAFT && !path.startsWith(`${UPLOAD_ROOT}/`)) return undefined;
  const name = heldName(path);
  return folderName && name.startsWith(`${folderName}/`) ? name.slice(folderName.length + 1) : name;
}

const namesOf = (list: readonly Pick<UnderWay, "path">[], folderName: string | undefined) => [
  ...new Set(list.flatMap(({ path }) => meetingFileName(path, folderName) ?? [])),
];

export interface StalledWrites {
  /** The files whose writes have not completed for STALLED_AFTER_MS. */
  stalled: string[];
  /** Every file being written now. */
  underWay(): string[];
}

export function useStalledWrites(watch: WritesUnderWay, folderName: string | undefined): StalledWrites {
  const [key, setKey] = useState("");
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const look = () => {
      clearTimeout(timer);
      const now = Date.now();
      const { paths, nextAt } = stalledAt(watch.list(), now);
      setKey(namesOf(paths.map((path) => ({ path })), folderName).join("\n"));
      if (nextAt !== undefined) timer = setTimeout(look, nextAt - now);
    };
    look();
    const stop = watch.subscribe(look);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [watch, folderName]);
  const underWay = useCallback(() => namesOf(watch.list(), folderName), [watch, folderName]);
  return { stalled: key ? key.split("\n") : [], underWay };
}
