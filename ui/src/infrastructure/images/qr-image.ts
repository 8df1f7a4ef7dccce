// The one maker of QR images: pairing links, table-menu addresses and the printed QR card all come from here.
import { toDataURL } from "qrcode";

export const QR_IMAGE = {
  width: 256,
  errorCorrectionLevel: "M",
  margin: 1,
  dark: "#111827",
  light: "#ffffff",
} as const;

/** The QR image of `text` as a PNG data address; null when it cannot be made (empty or too long a text). */
export async function qrImage(text: string, width: number = QR_IMAGE.width): Promise<string | null> {
  if (text === "") return null;
  try {
    return await toDataURL(text, {
      type: "image/png",
      errorCorrectionLevel: QR_IMAGE.errorCorrectionLevel,
      margin: QR_IMAGE.margin,
      width,
      color: { dark: QR_IMAGE.dark, light: QR_IMAGE.light },
    });
  } catch {
    return null;
  }
}

/** How a screen or the print service asks for one. */
export type QrImageMaker = (text: string, width?: number) => Promise<string | null>;
