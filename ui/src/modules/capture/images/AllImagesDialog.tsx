// Every picture of the meeting with its description. Each opening reads the pictures afresh and
// releases their temporary addresses when it closes.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useRef, useState } from "react";
import { useShell } from "../../../frame/services";
import { buttonOutline } from "../../../theme/buttons";
import { clockOf } from "../notes/NotesCard";
import type { VisualEntry } from "../visuals/types";
import { dialogText, imageMimeOf } from "./descriptions";

type Shown = { url: string } | "failed";

/** The pictures' temporary addresses for one opening: read once each, all released on close. */
export function usePictureUrls(open: boolean, files: readonly string[], readImage: (file: string) => Promise<Uint8Array | null | undefined>): ReadonlyMap<string, Shown> {
  const [shown, setShown] = useState<ReadonlyMap<string, Shown>>(new Map());
  const opening = useRef<{ asked: Set<string>; urls: string[] } | null>(null);
  useEffect(() => {
    if (!open) return;
    const current = { asked: new Set<string>(), urls: [] as string[] };
    opening.current = current;
    return () => {
      opening.current = null;
      current.urls.forEach((url) => URL.revokeObjectURL(url));
      setShown(new Map());
    };
  }, [open]);
  useEffect(() => {
    const current = opening.current;
    if (!open || !current) return;
    for (const file of files) {
      if (current.asked.has(file)) continue;
      current.asked.add(file);
      void readImage(file)
        .catch(() => null)
        .then((bytes) => {
          if (opening.current !== current) return; // closed meanwhile
          let value: Shown = "failed";
          if (bytes) {
            const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: imageMimeOf(file) }));
            current.urls.push(url);
            value = { url };
          }
          setShown((map) => new Map(map).set(file, value));
        });
    }
  }, [open, files, readImage]);
  return shown;
}

export interface AllImagesDialogProps {
  open: boolean;
  entries: readonly VisualEntry[];
  readImage(file: string): Promise<Uint8Array | null | undefined>;
  onClose(): void;
}

export function AllImagesDialog({ open, entries, readImage, onClose }: AllImagesDialogProps) {
  const { t } = useShell();
  // The same list for as long as the same files are listed, so each is read once an opening.
  const key = entries.map((e) => e.file).join("\n");
  const files = useMemo(() => (key ? key.split("\n") : []), [key]);
  const shown = usePictureUrls(open, files, readImage);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 overflow-y-auto bg-black/30">
          <Dialog.Content
            aria-describedby={undefined}
            onPointerDownOutside={(e) => e.preventDefault()}
            className="relative mx-auto my-8 flex w-[calc(100%-2rem)] max-w-[760px] flex-col rounded-lg border bg-popover text-popover-foreground shadow-lg"
          >
            <div className="sticky top-0 flex items-center justify-between border-b bg-popover px-5 py-3">
              <Dialog.Title className="text-lg font-semibold">{t("capture.images.title")}</Dialog.Title>
              <button type="button" className={buttonOutline} onClick={onClose}>
                {t("capture.images.close")}
              </button>
            </div>
            <ul className="flex flex-col gap-4 p-5">
              {entries.map((entry) => {
                const picture = shown.get(entry.file);
                const text = dialogText(entry, t);
                return (
                  <li key={entry.id} className="flex gap-4" data-file={entry.file}>
                    <div className="flex aspect-[8/5] w-[200px] shrink-0 items-center justify-center overflow-hidden rounded bg-muted text-center text-xs text-muted-foreground">
                      {picture === "failed" ? t("capture.images.noPicture") : picture ? <img src={picture.url} alt={entry.file} className="max-h-full max-w-full object-contain" /> : null}
                    </div>
                    <div className="flex min-w-0 flex-col gap-1 text-sm">
                      <p className="font-mono text-xs text-muted-foreground">
                        {clockOf(entry.takenAt)} {entry.file}
                      </p>
                      {text.lines.map((line, k) => (
                        <p key={k} className={!text.described ? "text-muted-foreground" : k > 0 ? "font-mono text-xs" : ""}>
                          {line}
                        </p>
                      ))}
                    </div>
                  </li>
                );
              })}
            </ul>
          </Dialog.Content>
        </Dialog.Overlay>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
