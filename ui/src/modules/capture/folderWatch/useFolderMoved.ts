// Whether the meeting's folder was moved or removed while the meeting writes into it. Its writers
// make a folder that went again at the same place and go on there (so what the user says and types
// after it still reaches the disk, and notes.txt, transcript.txt and meeting.json are written whole
// again), but what was written before, the start of the recordings and the pictures, stays where the
// folder went: the meeting is in two places, which the live view says. Seen by the folder's identity
// in the events folder's listing: a folder made in its place is another one.
import { useEffect, useState } from "react";
import { UPLOAD_ROOT } from "../../../folder/names";
import type { Files } from "../../../platform/platform";

/** How often the events folder is listed while a meeting has a folder. */
export const FOLDER_CHECK_MS = 3_000;

/** The identity of the folder `name` in the events folder; undefined while it is not there or cannot be listed. */
async function folderId(files: Files, name: string): Promise<string | undefined> {
  const entries = await files.readDir(UPLOAD_ROOT).catch(() => []);
  return entries.find((entry) => entry.name === name && entry.isDirectory)?.id;
}

/** True once the folder `folderName` is another than the one first seen under that name. */
export function useFolderMoved(files: Files, folderName: string | undefined): boolean {
  const [moved, setMoved] = useState<string>();
  useEffect(() => {
    if (!folderName) return;
    let first: string | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let gone = false;
    const check = async () => {
      const id = await folderId(files, folderName);
      if (gone) return;
      first ??= id;
      if (id !== undefined && id !== first) {
        setMoved(folderName);
        return;
      }
      timer = setTimeout(() => void check(), FOLDER_CHECK_MS);
    };
    void check();
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [files, folderName]);
  return folderName !== undefined && moved === folderName;
}
