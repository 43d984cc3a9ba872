// A picture made small enough for a preview: at most 336 × 224 pixels, JPEG on white.
export const THUMB_WIDTH = 336;
export const THUMB_HEIGHT = 224;
const THUMB_TYPE = "image/jpeg";
const THUMB_QUALITY = 0.85;

export interface ThumbnailAnswer {
  blob: Blob;
  /** The stored picture's natural size; null when the blob is the picture itself. */
  size: { width: number; height: number } | null;
}

/** The size a picture is drawn at, or null when it already fits. */
export function thumbnailSize(width: number, height: number): { width: number; height: number } | null {
  const scale = Math.min(THUMB_WIDTH / width, THUMB_HEIGHT / height, 1);
  const target = { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
  return target.width === width && target.height === height ? null : target;
}

function stopped(signal: AbortSignal): Promise<"stopped"> {
  return new Promise((done) => {
    if (signal.aborted) done("stopped");
    signal.addEventListener("abort", () => done("stopped"), { once: true });
  });
}

export async function downscalePicture(blob: Blob, signal: AbortSignal): Promise<ThumbnailAnswer> {
  const fallback: ThumbnailAnswer = { blob, size: null };
  if (signal.aborted) return fallback;
  const image = new Image();
  if (typeof image.decode !== "function") return fallback;
  const canvas = document.createElement("canvas");
  const url = URL.createObjectURL(blob);
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    image.removeAttribute("src");
    URL.revokeObjectURL(url);
  };
  const whenStopped = stopped(signal);
  try {
    image.src = url;
    if ((await Promise.race([image.decode().then(() => "decoded" as const), whenStopped])) === "stopped") return fallback;
    const { naturalWidth: width, naturalHeight: height } = image;
    if (!(width > 0 && height > 0)) return fallback;
    const target = thumbnailSize(width, height);
    if (!target) return fallback;
    canvas.width = target.width;
    canvas.height = target.height;
    const context = canvas.getContext("2d");
    if (!context) return fallback;
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, target.width, target.height);
    context.imageSmoothingQuality = "high";
    context.drawImage(image, 0, 0, target.width, target.height);
    release();
    const encoded = new Promise<Blob | null>((done) => canvas.toBlob(done, THUMB_TYPE, THUMB_QUALITY));
    const jpeg = await Promise.race([encoded, whenStopped]);
    if (jpeg === "stopped" || jpeg === null) return fallback;
    return { blob: jpeg, size: { width, height } };
  } catch {
    return fallback;
  } finally {
    release();
    canvas.width = 0;
    canvas.height = 0;
  }
}
