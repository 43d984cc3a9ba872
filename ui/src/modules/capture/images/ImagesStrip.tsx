// The images band of the Live tab: Take a photo, Screenshot, Add image (or paste), the notices and
// the latest three pictures.
import { Camera, ImagePlus, Monitor } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { pickImageFile, SUPPORTED_IMAGE_TYPES } from "../../../folder/names";
import { useShell } from "../../../frame/services";
import { buttonLink, buttonOutline, buttonPrimary, buttonSmallOutline } from "../../../theme/buttons";
import { clockOf } from "../notes/NotesCard";
import type { ScreenshotNotice } from "../visuals/screenshot";
import type { AddImage, VisualEntry } from "../visuals/types";
import { stripText } from "./descriptions";

type AddNotice = "unsupported" | "readFailed" | "refused";

const SCREENSHOT_NOTICES: Record<ScreenshotNotice, string> = {
  denied: "capture.visual.screenshotDenied",
  unavailable: "capture.visual.screenshotUnavailable",
  noImage: "capture.visual.screenshotNoImage",
  refused: "capture.visual.refused",
};
const ADD_NOTICES: Record<AddNotice, string> = { unsupported: "capture.visual.unsupported", readFailed: "capture.visual.readFailed", refused: "capture.visual.refused" };
const isSupported = (type: string) => (SUPPORTED_IMAGE_TYPES as readonly string[]).includes(type);

export interface ImagesStripProps {
  entries: readonly VisualEntry[];
  total: number;
  enabled: boolean;
  onImage: AddImage;
  onCamera(): void;
  onScreenshot(): void;
  screenshotNotice: ScreenshotNotice | null;
  onScreenSettings(): void;
  onAll(): void;
  shortcutRefused: string | null;
  shortcutKey: string | null;
}

export function ImagesStrip(p: ImagesStripProps) {
  const { t } = useShell();
  const picker = useRef<HTMLInputElement>(null);
  const [notice, setNotice] = useState<AddNotice | null>(null);
  const onImage = useRef(p.onImage);
  onImage.current = p.onImage;

  const add = async (file: Blob, source: "paste" | "file") => {
    if (!isSupported(file.type)) return setNotice("unsupported");
    let bytes: Uint8Array;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch {
      return setNotice("readFailed");
    }
    setNotice((await onImage.current(bytes, file.type, source)) === false ? "refused" : null);
  };
  const addRef = useRef(add);
  addRef.current = add;

  // A pasted picture anywhere in the window; a paste without one (text) is left to its field.
  useEffect(() => {
    if (!p.enabled) return;
    const paste = (event: ClipboardEvent) => {
      const picked = pickImageFile([...(event.clipboardData?.files ?? [])]);
      if (picked === undefined) return;
      event.preventDefault();
      if (picked === "unsupported") setNotice("unsupported");
      else void addRef.current(picked, "paste");
    };
    window.addEventListener("paste", paste);
    return () => window.removeEventListener("paste", paste);
  }, [p.enabled]);

  return (
    <section aria-label={t("capture.visual.title")} className="flex flex-col gap-2 rounded-lg border bg-card p-4">
      <div className="flex flex-wrap items-center gap-2">
        <h3 className="mr-2 text-sm font-semibold">{t("capture.visual.title")}</h3>
        <button type="button" className={buttonPrimary} disabled={!p.enabled} onClick={p.onCamera}>
          <Camera className="size-4" aria-hidden />
          {t("capture.visual.camera")}
        </button>
        <button
          type="button"
          className={buttonOutline}
          disabled={!p.enabled}
          title={p.shortcutKey ? t("capture.visual.screenshotShortcut", { key: p.shortcutKey }) : undefined}
          onClick={p.onScreenshot}
        >
          <Monitor className="size-4" aria-hidden />
          {t("capture.visual.screenshot")}
        </button>
        <button type="button" className={buttonOutline} disabled={!p.enabled} onClick={() => picker.current?.click()}>
          <ImagePlus className="size-4" aria-hidden />
          {t("capture.visual.add")}
        </button>
        <input
          ref={picker}
          type="file"
          accept={SUPPORTED_IMAGE_TYPES.join(",")}
          className="hidden"
          data-testid="image-picker"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = ""; // the same file can be picked again
            if (file) void add(file, "file");
          }}
        />
        {p.enabled && <span className="text-xs text-muted-foreground">{t("capture.visual.pasteHint")}</span>}
      </div>
      <div role="status" className="flex flex-col gap-1 text-sm text-amber-700 empty:hidden">
        {notice && <p>{t(ADD_NOTICES[notice])}</p>}
        {p.screenshotNotice && <p>{t(SCREENSHOT_NOTICES[p.screenshotNotice])}</p>}
        {p.shortcutRefused && <p>{t("capture.visual.shortcutRefused", { key: p.shortcutRefused })}</p>}
        {p.screenshotNotice === "denied" && (
          <button type="button" className={`${buttonSmallOutline} self-start`} onClick={p.onScreenSettings}>
            {t("capture.visual.screenshotSettings")}
          </button>
        )}
      </div>
      {p.total > 0 && (
        <>
          <ul className="h-[4.5rem] text-sm" data-testid="images-list">
            {p.entries.map((entry) => {
              const text = stripText(entry, t);
              return (
                <li key={entry.id} className="flex h-6 items-center gap-2 truncate">
                  <span className="font-mono text-xs text-muted-foreground">{clockOf(entry.takenAt)}</span>
                  <span className="font-mono text-xs">{entry.file}</span>
                  <span className={`truncate ${text.described ? "" : "text-muted-foreground"}`}>{text.lines[0]}</span>
                </li>
              );
            })}
          </ul>
          <div className="h-5">
            {p.total > 3 && (
              <button type="button" className={buttonLink} onClick={p.onAll}>
                {t("capture.visual.allImages", { count: p.total })}
              </button>
            )}
          </div>
        </>
      )}
    </section>
  );
}
