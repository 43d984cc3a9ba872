// Screenshots through the native `screenshot_take`: its answer read strictly, raw pixels made into a
// PNG, the picture handed to addImage, and the notice the main window shows.
import { useCallback, useRef, useState } from "react";
import type { TraceFn } from "../../../audio/mute";
import { usePlatform } from "../../../platform/context";
import type { Platform } from "../../../platform/platform";
import { isPng, withinPixelLimit } from "../vision/imageSize";
import { quietTrace, type AddImage } from "./types";

export type ScreenshotOrigin = "main" | "panel" | "shortcut";
export type ScreenshotOutcome = "cancelled" | "denied" | "unavailable" | "noImage" | "timeout";
export type ScreenshotNotice = "denied" | "unavailable" | "noImage" | "refused";

export type ScreenshotAnswer =
  | { kind: "png"; bytes: Uint8Array }
  | { kind: "rgba"; width: number; height: number; pixels: Uint8Array }
  | { kind: "outcome"; outcome: ScreenshotOutcome }
  | { kind: "unreadable" };

const OUTCOMES: readonly string[] = ["cancelled", "denied", "unavailable", "noImage", "timeout"];
const RGBA_HEADER = 12;

export const SCREEN_SETTINGS_URL = "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

/** The answer of `screenshot_take`: a PNG, raw "RGBA" pixels, an `{outcome}` object, or unreadable. */
export function parseScreenshotAnswer(answer: unknown): ScreenshotAnswer {
  if (answer instanceof Uint8Array) {
    if (isPng(answer)) return { kind: "png", bytes: answer };
    if (answer.length >= RGBA_HEADER && String.fromCharCode(...answer.subarray(0, 4)) === "RGBA") {
      const view = new DataView(answer.buffer, answer.byteOffset, answer.byteLength);
      const width = view.getUint32(4, true);
      const height = view.getUint32(8, true);
      // The length is checked against the header before any pixel buffer is made from it.
      if (withinPixelLimit({ width, height }) && answer.length === RGBA_HEADER + width * height * 4) {
        return { kind: "rgba", width, height, pixels: answer.subarray(RGBA_HEADER) };
      }
    }
    return { kind: "unreadable" };
  }
  if (typeof answer === "object" && answer !== null && !Array.isArray(answer)) {
    const keys = Object.keys(answer);
    const outcome = (answer as Record<string, unknown>).outcome;
    if (keys.length === 1 && typeof outcome === "string" && OUTCOMES.includes(outcome)) return { kind: "outcome", outcome: outcome as ScreenshotOutcome };
  }
  return { kind: "unreadable" };
}

/** Raw RGBA pixels as PNG bytes, through a canvas. */
export async function rgbaToPng(width: number, height: number, pixels: Uint8Array): Promise<Uint8Array> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2d context");
  context.putImageData(new ImageData(new Uint8ClampedArray(pixels.buffer as ArrayBuffer, pixels.byteOffset, pixels.byteLength), width, height), 0, 0);
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/png"));
  if (!blob) throw new Error("toBlob returned null");
  return new Uint8Array(await blob.arrayBuffer());
}

export interface ScreenshotOps {
  take(origin: ScreenshotOrigin): Promise<unknown>;
  rgbaToPng(width: number, height: number, pixels: Uint8Array): Promise<Uint8Array>;
  present(): Promise<unknown>;
  openUrl(url: string): Promise<void>;
}

export function platformScreenshotOps(platform: Platform): ScreenshotOps {
  return {
    take: (origin) => platform.invoke("screenshot_take", { origin }),
    rgbaToPng,
    present: () => platform.invoke("main_present"),
    openUrl: (url) => platform.openUrl(url),
  };
}

export interface Screenshots {
  take(origin: ScreenshotOrigin): Promise<void>;
  notice: ScreenshotNotice | null;
  openSettings(): void;
}

export function useScreenshot(enabled: boolean, addImage: AddImage, onTrace: TraceFn, ops?: ScreenshotOps): Screenshots {
  const platform = usePlatform();
  const [notice, setNotice] = useState<ScreenshotNotice | null>(null);
  const live = useRef({ enabled, addImage, trace: quietTrace(onTrace), ops: ops ?? platformScreenshotOps(platform) });
  live.current = { enabled, addImage, trace: quietTrace(onTrace), ops: ops ?? platformScreenshotOps(platform) };

  const take = useCallback(async (origin: ScreenshotOrigin) => {
    const { enabled: on, addImage: add, trace, ops: o } = live.current;
    if (!on) return;
    const show = (code: ScreenshotNotice) => {
      setNotice(code);
      if (origin !== "main" && code !== "refused") o.present().catch(() => undefined);
    };
    let answer: ScreenshotAnswer;
    try {
      answer = parseScreenshotAnswer(await o.take(origin));
    } catch {
      trace("screenshot", { at: "error", origin });
      show("unavailable");
      return;
    }
    if (answer.kind === "unreadable") {
      trace("screenshot", { at: "malformed", origin });
      show("noImage");
      return;
    }
    trace("screenshot", { at: answer.kind === "outcome" ? answer.outcome : "taken", origin });
    if (answer.kind === "outcome") {
      if (answer.outcome === "denied" || answer.outcome === "unavailable" || answer.outcome === "noImage") show(answer.outcome);
      return;
    }
    let png: Uint8Array;
    try {
      png = answer.kind === "png" ? answer.bytes : await o.rgbaToPng(answer.width, answer.height, answer.pixels);
    } catch {
      show("noImage");
      return;
    }
    if ((await add(png, "image/png", "screen", "screenshot")) === false) show("refused");
    else setNotice(null);
  }, []);

  const openSettings = useCallback(() => void live.current.ops.openUrl(SCREEN_SETTINGS_URL).catch(() => undefined), []);
  return { take, notice, openSettings };
}
