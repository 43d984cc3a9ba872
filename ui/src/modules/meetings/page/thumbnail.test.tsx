// @vitest-environment jsdom
// The preview box of a picture while it is being made, and after.
import { act, cleanup, screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { renderInShell } from "../../capture/screens.testing";
import type { ThumbnailAnswer } from "../previews/downscale";
import type { PicturePreviews } from "../previews/previews";
import { ShrinkQueue } from "../previews/shrinkQueue";
import { PictureRow } from "./Thumbnail";

afterEach(cleanup);

test("a preview still being made says it is loading, until its answer", async () => {
  let answer: ((value: ThumbnailAnswer | null) => void) | undefined;
  const shrink = { add: (_read: unknown, _type: string, give: (value: ThumbnailAnswer | null) => void) => ((answer = give), () => undefined) } as unknown as ShrinkQueue;
  const pictures: PicturePreviews = { read: async () => null, watch: (_element, report) => (report(true), () => undefined), shrink };
  renderInShell(
    <PictureRow id="m" name="photo_01.jpg" alt="A whiteboard" pictures={pictures}>
      <p>A whiteboard</p>
    </PictureRow>,
  );
  expect(screen.getByRole("status").textContent).toBe("Loading the preview…");
  act(() => answer!(null));
  expect(screen.queryByRole("status")).toBeNull();
  expect(screen.getByText("This picture could not be read from the meeting folder.")).toBeTruthy();
});
