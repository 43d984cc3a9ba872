// A picture at full size over the whole window: Close keeps the focus, Escape or a click closes,
// the rest of the page is inert until then.
import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useShell } from "../../../frame/services";
import type { ThumbnailAnswer } from "../previews/downscale";

export function PictureViewer(props: { name: string; alt: string; url: string; size: ThumbnailAnswer["size"]; onClose: () => void }) {
  const { t } = useShell();
  const close = useRef<HTMLButtonElement>(null);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;
  const overlay = useRef<HTMLDivElement>(null);

  useEffect(() => {
    close.current?.focus();
    const others = [...document.body.children].filter((el) => el !== overlay.current && !el.hasAttribute("inert"));
    others.forEach((el) => el.setAttribute("inert", ""));
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose.current();
      } else if (e.key === "Tab") {
        e.preventDefault();
        close.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      others.forEach((el) => el.removeAttribute("inert"));
      document.body.style.overflow = overflow;
    };
  }, []);

  const { size } = props;
  const sized = size
    ? { width: "100%", maxWidth: `min(${size.width}px, 100%, calc((100vh - 6rem) * ${size.width / size.height}))`, aspectRatio: `${size.width} / ${size.height}` }
    : { maxWidth: "100%", maxHeight: "calc(100vh - 6rem)" };

  return createPortal(
    <div
      ref={overlay}
      role="dialog"
      aria-modal="true"
      aria-label={props.name}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/85 p-12"
      onClick={() => onClose.current()}
    >
      <span className="absolute top-3 left-4 font-mono text-sm text-white">{props.name}</span>
      <button ref={close} type="button" className="absolute top-3 right-4 rounded-md bg-white/15 px-3 py-1 text-sm text-white" onClick={() => onClose.current()}>
        {t("meetings.page.pictureClose")}
      </button>
      <img src={props.url} alt={props.alt} style={sized} className="object-contain" />
    </div>,
    document.body,
  );
}
