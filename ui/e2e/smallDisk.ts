// A meeting application, signed in and with the tone playing, whose Documents folder is a 20 MB
// tmpfs, for the suites that fill the disk during a meeting and free it again, and that mount
// folders read-only on it. stopSignedIn ends it.
import { execFileSync } from "node:child_process";
import { appendFileSync, readdirSync, rmSync, statfsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startSignedIn, type MeetingApp } from "./meetingApp";

export interface SmallDisk {
  run: MeetingApp;
  documents: string;
  /** Mounts undone, last first, when the application stops; a suite adds its own. */
  mounted: string[];
  /** Fills the disk until `leave` bytes are free (0: until a write fails), with files that `free` removes. */
  fill(leave: number): void;
  free(): void;
}

export async function startOnSmallDisk(): Promise<SmallDisk> {
  const mounted: string[] = [];
  let documents = "";
  const run = await startSignedIn(
    (path) => {
      documents = path;
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=20m", "tmpfs", path]);
      mounted.push(path);
    },
    () => {
      for (const path of mounted.splice(0).reverse()) execFileSync("umount", ["-l", path]);
    },
  );
  const fill = (leave: number) => {
    const filler = join(documents, `filler-${readdirSync(documents).length}`);
    const room = () => {
      const s = statfsSync(documents);
      return s.bavail * s.bsize;
    };
    if (leave > 0) {
      writeFileSync(filler, Buffer.alloc(Math.max(0, room() - leave)));
      return;
    }
    try {
      for (;;) appendFileSync(filler, Buffer.alloc(4096));
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== "ENOSPC") throw error;
    }
  };
  const free = () => {
    for (const name of readdirSync(documents).filter((n) => n.startsWith("filler-"))) rmSync(join(documents, name));
  };
  return { run, documents, mounted, fill, free };
}
