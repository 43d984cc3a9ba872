// What of the meeting's folder is on disk, asked of the disk itself: the files the folder holds,
// and, while its files wait, why the folder cannot be made.
import { useEffect, useState } from "react";
import { folderProblem, type FolderProblem } from "../../../folder/held";
import type { Files } from "../../../platform/platform";

/**
 * The names of the files in the meeting's folder, looked at again whenever `key` changes and once
 * the writers have put what they hold on disk (`whenWritten`); null when the folder is not on disk,
 * undefined until it was looked at.
 */
export function useFolderFiles(files: Files, folder: string | undefined, key: string, whenWritten: () => Promise<void>): string[] | null | undefined {
  const [listing, setListing] = useState<{ folder: string; names: string[] | null }>();
  useEffect(() => {
    if (!folder) return;
    let gone = false;
    const look = () =>
      files.readDir(folder).then(
        (entries) => gone || setListing({ folder, names: entries.filter((entry) => entry.isFile).map((entry) => entry.name) }),
        () => gone || setListing({ folder, names: null }),
      );
    void look();
    void whenWritten().then(look);
    return () => {
      gone = true;
    };
  }, [files, folder, key, whenWritten]);
  return folder && listing?.folder === folder ? listing.names : undefined;
}

/**
 * Why the meeting's folder cannot be made while `unwritable`, looked at again whenever `waiting`
 * changes: the folder is made again (as each writer does before it writes), and a making that
 * fails says which folder on the way cannot be made and why. Undefined when the folder can be made.
 */
export function useFolderProblem(files: Files, folder: string | undefined, unwritable: boolean, waiting: string): FolderProblem | undefined {
  const [problem, setProblem] = useState<FolderProblem>();
  useEffect(() => {
    if (!folder || !unwritable) {
      setProblem(undefined);
      return;
    }
    let gone = false;
    files.mkdir(folder, { recursive: true }).then(
      () => gone || setProblem(undefined),
      (error: unknown) => gone || setProblem(folderProblem(error)),
    );
    return () => {
      gone = true;
    };
  }, [files, folder, unwritable, waiting]);
  return problem;
}
