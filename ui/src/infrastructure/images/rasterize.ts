// An image address decoded onto the page's canvas at a given width, as RGBA pixels for the printer's raster.

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** Null outside a page, or when the image cannot be loaded or drawn. */
export async function canvasRasterize(address: string, width: number): Promise<Pixels | null> {
  if (typeof document === "undefined" || typeof Image === "undefined") return null;
  try {
    const img = new Image();
    img.src = address;
    await img.decode();
    if (!(img.naturalWidth > 0) || !(img.naturalHeight > 0)) return null;
    const height = Math.max(1, Math.round((img.naturalHeight * width) / img.naturalWidth));
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext("2d");
    if (ctx === null) return null;
    // Transparent parts print as paper.
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, width, height);
    ctx.drawImage(img, 0, 0, width, height);
    const { data } = ctx.getImageData(0, 0, width, height);
    return { width, height, data };
  } catch {
    return null;
  }
}
