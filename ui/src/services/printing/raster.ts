// Images on paper: GS v 0 raster rows, one bit per dot, most significant bit first.
export interface Rgba {
  width: number;
  height: number;
  data: Uint8Array | Uint8ClampedArray;
}

/** Turns an image address into RGBA pixels of the given width (the page's canvas does it); null when it cannot. */
export type Rasterizer = (address: string, width: number) => Promise<Rgba | null>;

export const RASTER_TEXTS = {
  width: "ESC/POS raster width must be a positive multiple of 8",
  size: "ESC/POS raster dimensions do not match RGBA data",
} as const;

export function rasterWidth(width: number | undefined): number {
  const w = width ?? 256;
  return Math.max(8, Math.floor(w / 8 + 0.5) * 8);
}

const black = (r: number, g: number, b: number, a: number) => a > 50 && 0.299 * r + 0.587 * g + 0.114 * b < 180;

/** The GS v 0 command, centred, for RGBA pixels; throws on a width or size that does not fit. */
export function encodeRaster(image: Rgba): Uint8Array {
  const { width, height, data } = image;
  if (!(width > 0) || width % 8 !== 0) throw new Error(RASTER_TEXTS.width);
  if (data.length !== width * height * 4) throw new Error(RASTER_TEXTS.size);
  const rowBytes = width / 8;
  const head = [27, 97, 1, 29, 118, 48, 0, rowBytes & 0xff, rowBytes >> 8, height & 0xff, height >> 8];
  const out = new Uint8Array(head.length + rowBytes * height + 4);
  out.set(head);
  let o = head.length;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = (y * width + x) * 4;
      if (black(data[p]!, data[p + 1]!, data[p + 2]!, data[p + 3]!)) out[o + (x >> 3)]! |= 0x80 >> (x & 7);
    }
    o += rowBytes;
  }
  out.set([27, 97, 0, 10], o);
  return out;
}

function imageAddress(address: string): string | null {
  const a = address.trim();
  if (a === "") return null;
  if (/^https?:\/\//i.test(a)) return a;
  const data = /^data:/i.test(a) ? a : `data:image/png;base64,${a}`;
  return data.replace(/\s+/g, "");
}

/** The raster bytes of an image, or null when there is none or it cannot be made. */
export async function rasterImage(address: string | null | undefined, rasterize: Rasterizer | null, width?: number): Promise<Uint8Array | null> {
  if (!address || rasterize === null) return null;
  const w = rasterWidth(width);
  const source = imageAddress(address);
  if (source === null) return null;
  try {
    const rgba = await rasterize(source, w);
    return rgba === null ? null : encodeRaster(rgba);
  } catch {
    return null;
  }
}
