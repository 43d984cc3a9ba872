// The preview beside one line of the image list: made when the row comes near the visible area,
// released when it goes far, and opened at full size in the viewer.
import { ImageIcon, LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useShell } from "../../../frame/services";
import type { ThumbnailAnswer } from "../previews/downscale";
import type { PicturePreviews } from "../previews/previews";
import { PictureViewer } from "./PictureViewer";

const pictureType = (name: string) => (name.endsWith(".png") ? "image/png" : "image/jpeg");

interface Shown {
  url: string;
  size: ThumbnailAnswer["size"];
}

export function PictureRow(props: { id: string; name: string; alt: string; pictures: PicturePreviews; children: ReactNode }) {
  const { id, name, pictures } = props;
  const { t } = useShell();
  const row = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  const [missing, setMissing] = useState(false);
  /** A big picture takes seconds to read and shrink: the box says so meanwhile. */
  const [loading, setLoading] = useState(false);
  const [viewer, setViewer] = useState<{ url: string | null } | null>(null);
  // Mutable bookkeeping the observers' callbacks read.
  const live = useRef({ request: 0, waiting: null as null | { n: number; drop: () => void }, near: false, shown: null as Shown | null, missing: false, viewerOpen: false, fullRequest: 0, fullUrl: null as string | null });

  useEffect(() => {
    const l = live.current;
    const release = () => {
      if (l.shown) URL.revokeObjectURL(l.shown.url);
      l.shown = null;
      setShown(null);
    };
    const stop = pictures.watch(row.current!, (near) => {
      l.near = near;
      if (near) {
        if (l.shown || l.missing || l.waiting) return;
        const n = ++l.request;
        setLoading(true);
        const drop = pictures.shrink.add(() => pictures.read(id, name), pictureType(name), (answer) => {
          if (l.waiting?.n !== n) return;
          l.waiting = null;
          setLoading(false);
          if (!answer) {
            l.missing = true;
            setMissing(true);
            return;
          }
          l.shown = { url: URL.createObjectURL(answer.blob), size: answer.size };
          setShown(l.shown);
        });
        l.waiting = { n, drop };
      } else {
        l.waiting?.drop();
        l.waiting = null;
        setLoading(false);
        l.missing = false;
        setMissing(false);
        if (!l.viewerOpen) release();
      }
    });
    return () => {
      stop();
      l.waiting?.drop();
      l.waiting = null;
      if (l.shown) URL.revokeObjectURL(l.shown.url);
      if (l.fullUrl) URL.revokeObjectURL(l.fullUrl);
      l.shown = null;
      l.fullUrl = null;
    };
  }, [id, name, pictures]);

  const openViewer = () => {
    const l = live.current;
    l.viewerOpen = true;
    setViewer({ url: null });
    const n = ++l.fullRequest;
    void pictures.read(id, name).then((bytes) => {
      if (!bytes || n !== l.fullRequest || !l.viewerOpen) return;
      l.fullUrl = URL.createObjectURL(new Blob([bytes as BlobPart], { type: pictureType(name) }));
      setViewer({ url: l.fullUrl });
    });
  };

  const closeViewer = () => {
    const l = live.current;
    l.viewerOpen = false;
    l.fullRequest += 1;
    if (l.fullUrl) URL.revokeObjectURL(l.fullUrl);
    l.fullUrl = null;
    setViewer(null);
    if (!l.near && l.shown) {
      URL.revokeObjectURL(l.shown.url);
      l.shown = null;
      setShown(null);
    }
    requestAnimationFrame(() => opener.current?.focus());
  };

  return (
    <div ref={row} className="flex items-start gap-3">
      <div className="min-w-0 flex-1">{props.children}</div>
      <div className="flex h-[112px] w-[168px] shrink-0 items-center justify-center overflow-hidden rounded-md bg-muted">
        {shown ? (
          <button ref={opener} type="button" aria-label={t("meetings.page.pictureOpen", { name })} className="size-full" onClick={openViewer}>
            <img src={shown.url} alt="" className="size-full object-contain" />
          </button>
        ) : missing ? (
          <p className="p-2 text-center text-xs text-muted-foreground">{t("meetings.page.pictureMissing")}</p>
        ) : loading ? (
          <p role="status" className="flex flex-col items-center gap-1 p-2 text-center text-xs text-muted-foreground">
            <LoaderCircle className="size-5 motion-safe:animate-spin" aria-hidden />
            {t("meetings.page.pictureLoading")}
          </p>
        ) : (
          <ImageIcon className="size-6 text-muted-foreground" aria-hidden />
        )}
      </div>
      {viewer && shown && <PictureViewer name={name} alt={props.alt} url={viewer.url ?? shown.url} size={shown.size} onClose={closeViewer} />}
    </div>
  );
}
