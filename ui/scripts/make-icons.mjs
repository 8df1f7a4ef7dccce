// Draws the app's icons (public/icons/*.png) from the shapes of public/logo.svg: run by hand when the logo
// changes, the PNGs are committed. No image library: the few rectangles are filled and written as PNG here.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZES = { "favicon-32": 32, "apple-touch-icon": 180, "icon-192": 192, "icon-512": 512 };
// [x, y, width, height, radius, rgb] in the logo's 512 × 512 units, drawn in order.
const SHAPES = [
  [0, 0, 512, 512, 96, [0x2b, 0x3e, 0x50]],
  [96, 150, 320, 56, 14, [0xdf, 0x69, 0x1a]],
  [228, 206, 56, 196, 14, [0xdf, 0x69, 0x1a]],
  [140, 402, 232, 24, 12, [0xeb, 0xeb, 0xeb]],
];

function inside([x, y, w, h, r], px, py) {
  if (px < x || py < y || px >= x + w || py >= y + h) return false;
  const cx = Math.min(Math.max(px, x + r), x + w - r);
  const cy = Math.min(Math.max(py, y + r), y + h - r);
  return (px - cx) ** 2 + (py - cy) ** 2 <= r * r;
}

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (bytes) => {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

function png(size) {
  const samples = 4; // 4 × 4 supersampling per pixel
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      const sum = [0, 0, 0, 0];
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const px = ((x + (sx + 0.5) / samples) * 512) / size;
          const py = ((y + (sy + 0.5) / samples) * 512) / size;
          const hit = SHAPES.findLast((s) => inside(s, px, py));
          if (hit) {
            for (let i = 0; i < 3; i++) sum[i] += hit[5][i];
            sum[3] += 255;
          }
        }
      }
      const n = samples * samples;
      const alpha = sum[3] / n;
      for (let i = 0; i < 3; i++) row[1 + x * 4 + i] = alpha ? Math.round((sum[i] / n) * (255 / alpha)) : 0;
      row[1 + x * 4 + 3] = Math.round(alpha);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

for (const [name, size] of Object.entries(SIZES)) {
  writeFileSync(new URL(`../public/icons/${name}.png`, import.meta.url), png(size));
}
