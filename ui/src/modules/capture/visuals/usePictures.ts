// Everything the capture session does with pictures, in one place: the records and their files,
// the describer (only while the AI is ready), the camera, screenshots, the hot-key, the vision
// latch and whether the All images dialog is open.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { usePlatform } from "../../../platform/context";
import { makeDescriber, platformVisionOps, VisionLatch, type DescribeBinding, type DescribeContext } from "../vision/describer";
import { useScreenshotHotkey } from "./hotkey";
import { useScreenshot, type ScreenshotNotice, type ScreenshotOrigin } from "./screenshot";
import type { AddImage, VisualEntry } from "./types";
import { useCamera, type Camera } from "./useCamera";
import { useVisualContext, type VisualContextValue } from "./useVisualContext";

export interface PicturesInput {
  /** The meeting folder, relative to Documents; set at Start. */
  folder: string | undefined;
  /** Pictures are accepted (the session is working). */
  live: boolean;
  /** The camera, screenshots and hot-key are on (in session and the meeting not over). */
  enabled: boolean;
  aiReady: boolean;
  yourLang: string;
  context: () => DescribeContext;
  binding: () => DescribeBinding;
  /** The saved gateway address and token: a change clears the vision latch. */
  gateway: string;
  meetingTrace: TraceFn;
  currentTrace: TraceFn;
}

export interface Pictures {
  visuals: readonly VisualEntry[];
  saved: VisualContextValue["saved"];
  addImage: AddImage;
  settle(): Promise<readonly VisualEntry[]>;
  readImage(file: string): Promise<Uint8Array | undefined>;
  whenWritten(): Promise<void>;
  drop(): void;
  camera: Camera;
  takeScreenshot(origin: ScreenshotOrigin): Promise<void>;
  screenshotNotice: ScreenshotNotice | null;
  openScreenSettings(): void;
  shortcutKey: string | null;
  shortcutRefusedKey: string | null;
  imagesOpen: boolean;
  /** Opens the All images dialog when the meeting has pictures. */
  openImages(): void;
  closeImages(): void;
  latch: VisionLatch;
}

export function usePictures(input: PicturesInput): Pictures {
  const platform = usePlatform();
  const [latch] = useState(() => new VisionLatch());
  const live = useRef(input);
  live.current = input;

  const { aiReady, yourLang } = input;
  const describe = useMemo(
    () =>
      aiReady
        ? makeDescriber({
            lang: yourLang,
            context: () => live.current.context(),
            binding: () => live.current.binding(),
            onTrace: (type, data) => live.current.meetingTrace(type, data),
            latch,
            ops: platformVisionOps(platform),
          })
        : undefined,
    [aiReady, yourLang, latch, platform],
  );

  const visual = useVisualContext(input.folder, input.live, describe, input.meetingTrace);
  const { addImage } = visual;
  const onKeep = useCallback((bytes: Uint8Array) => addImage(bytes, "image/jpeg", "camera"), [addImage]);
  const camera = useCamera(input.enabled, onKeep, visual.entries, input.currentTrace);
  const screenshots = useScreenshot(input.enabled, addImage, input.currentTrace);
  const { take } = screenshots;
  const hotkey = useScreenshotHotkey(input.enabled, () => void take("shortcut"), input.currentTrace);

  // A new session, and every change of the gateway, clears a paused image description.
  useEffect(() => {
    if (latch.latched(live.current.binding())) live.current.currentTrace("vision_latch_reset", {});
    latch.reset();
  }, [input.gateway, latch]);

  const [imagesOpen, setImagesOpen] = useState(false);
  const hasPictures = visual.entries.length > 0;
  const openImages = useCallback(() => {
    if (hasPictures) setImagesOpen(true);
  }, [hasPictures]);

  return {
    visuals: visual.entries,
    saved: visual.saved,
    addImage,
    settle: visual.settle,
    readImage: visual.readImage,
    whenWritten: visual.whenWritten,
    drop: visual.drop,
    camera,
    takeScreenshot: take,
    screenshotNotice: screenshots.notice,
    openScreenSettings: screenshots.openSettings,
    shortcutKey: hotkey.registeredKey,
    shortcutRefusedKey: hotkey.refusedKey,
    imagesOpen,
    openImages,
    closeImages: useCallback(() => setImagesOpen(false), []),
    latch,
  };
}
