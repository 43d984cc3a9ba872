// The meeting page's pictures: reads of a meeting's picture files, near/far watching of the rows
// that show them, and the one thumbnail queue of the window.
import { PICTURE_NAME } from "../../../folder/names";
import type { Files } from "../../../platform/platform";
import { isPlainMeetingId } from "../format";
import { ShrinkQueue } from "./shrinkQueue";

export interface PicturePreviews {
  read(id: string, name: string): Promise<Uint8Array | null>;
  watch(element: Element, report: (near: boolean) => void): () => void;
  shrink: ShrinkQueue;
}

/** Reads only a plain picture name inside a plain meeting folder. */
export async function readPicture(files: Pick<Files, "readFile">, id: string, name: string): Promise<Uint8Array | null> {
  if (!isPlainMeetingId(id) || !PICTURE_NAME.test(name)) return null;
  try {
    return await files.readFile(`Zemly/events/${id}/${name}`);
  } catch {
    console.warn("meetings: picture read failed");
    return null;
  }
}

/** Near within one window height of the visible area, far beyond two: between them nothing changes. */
export function watchNearFar(element: Element, report: (near: boolean) => void): () => void {
  if (typeof IntersectionObserver === "undefined") return () => {};
  let watching = true;
  const near = new IntersectionObserver((entries) => {
    if (watching && entries.some((e) => e.isIntersecting)) report(true);
  }, { rootMargin: "100% 0px" });
  const far = new IntersectionObserver((entries) => {
    if (watching && entries.some((e) => !e.isIntersecting)) report(false);
  }, { rootMargin: "200% 0px" });
  near.observe(element);
  far.observe(element);
  return () => {
    watching = false;
    near.disconnect();
    far.disconnect();
  };
}

export function createPicturePreviews(files: Pick<Files, "readFile">): PicturePreviews {
  return { read: (id, name) => readPicture(files, id, name), watch: watchNearFar, shrink: new ShrinkQueue() };
}
