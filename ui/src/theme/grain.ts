// The paper grain's tile. The noise is drawn once into a bitmap that carries the grain's whole
// strength, so the full-window layer above the page is a plain image pattern. Drawn instead as an
// SVG filter under an opacity and a multiply blend, that layer made every repaint of the page (a
// level bar moving during a meeting) cost another pass over the whole window in the compositor,
// which without a GPU runs on the CPU.

/** The tile's side in CSS pixels. */
export const GRAIN_TILE = 200;

/**
 * Black, its alpha 1.25 % of the fractal noise's (half the noise's alpha at an opacity of 0.025).
 * Laid over the opaque page this gives the pixels that multiplying the page by that layer gives,
 * since multiplying by black and covering with black are the same.
 */
export const GRAIN_SVG =
  `<svg xmlns='http://www.w3.org/2000/svg' width='${GRAIN_TILE}' height='${GRAIN_TILE}'>` +
  "<filter id='n'><feTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='2' stitchTiles='stitch'/>" +
  "<feColorMatrix values='0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0.0125 0'/></filter>" +
  "<rect width='100%' height='100%' filter='url(#n)'/></svg>";

const SVG_DATA = `data:image/svg+xml,${encodeURIComponent(GRAIN_SVG)}`;

/** The tile as a PNG at the screen's pixel density, or null when the page cannot draw it. */
async function bitmapTile(scale: number): Promise<string | null> {
  const image = new Image();
  image.src = SVG_DATA;
  await image.decode();
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = Math.round(GRAIN_TILE * scale);
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  const png = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/png"));
  return png ? `url("${URL.createObjectURL(png)}")` : null;
}

/**
 * Sets the grain's tile on the page's root as the custom property the stylesheet draws the grain
 * with: the SVG at once, then the bitmap once it is drawn (the SVG stays where it cannot be).
 */
export async function paintGrain(root: HTMLElement = document.documentElement): Promise<void> {
  root.style.setProperty("--grain", `url("${SVG_DATA}")`);
  const tile = await bitmapTile(Math.max(1, globalThis.devicePixelRatio || 1)).catch(() => null);
  if (tile) root.style.setProperty("--grain", tile);
}
