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

/** The events folder's folders by name, with their identities; none while it cannot be listed. */
async function folders(files: Files): Promise<{ name: string; id?: string }[]> {
  const entries = await files.readDir(UPLOAD_ROOT).catch(() => []);
  return entries.filter((entry) => entry.isDirectory);
}

/** The meeting's folder as the disk has it. */
export interface FolderMoved {
  /** The folder was moved or removed during the meeting, and its writers made it again. */
  moved: boolean;
  /**
   * Where the first part went, when it is still in the events folder (renamed in place): its name
   * there. Undefined when it went elsewhere or was removed.
   */
  partAt?: string;
}

const NOT_MOVED: FolderMoved = { moved: false };

/**
 * Whether the folder `folderName` is another than the one first seen under that name, and where the
 * first one is now; looked at again while the meeting has its folder, so a part renamed later is named.
 */
export function useFolderMoved(files: Files, folderName: string | undefined): FolderMoved {
  const [moved, setMoved] = useState<{ folder: string; partAt?: string }>();
  useEffect(() => {
    if (!folderName) return;
    let first: string | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let gone = false;
    const check = async () => {
      const listed = await folders(files);
      if (gone) return;
      const id = listed.find((entry) => entry.name === folderName)?.id;
      first ??= id;
      if (id !== undefined && id !== first) {
        const partAt = listed.find((entry) => entry.id === first)?.name;
        setMoved((held) => (held?.folder === folderName && held.partAt === partAt ? held : { folder: folderName, partAt }));
      }
      timer = setTimeout(() => void check(), FOLDER_CHECK_MS);
    };
    void check();
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [files, folderName]);
  return folderName !== undefined && moved?.folder === folderName ? { moved: true, ...(moved.partAt ? { partAt: moved.partAt } : {}) } : NOT_MOVED;
}
