import { describe, expect, it } from "vitest";
import { qrImage } from "../qr-image";

/** Width and height from the PNG's header chunk. */
function pngSize(address: string): [number, number] {
  const bytes = Buffer.from(address.replace(/^data:image\/png;base64,/, ""), "base64");
  expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("QR images", () => {
  it.each([
    { name: "a table's menu address at the default width", text: "https://menu.tezgaro.example/lokanta/table/t1?s=abc", width: undefined, size: 256 },
    { name: "a pairing link at 320 dots", text: "http://198.18.0.1:5984/kitchen/#kod=ABCD-2345", width: 320, size: 320 },
  ])("$name is a square PNG data address", async ({ text, width, size }) => {
    const image = await qrImage(text, width);
    expect(image).toMatch(/^data:image\/png;base64,/);
    expect(pngSize(image!)).toEqual([size, size]);
  });

  it("gives none for an empty text or one beyond a QR code's capacity", async () => {
    expect(await qrImage("")).toBeNull();
    expect(await qrImage("x".repeat(3000))).toBeNull();
  });
});
