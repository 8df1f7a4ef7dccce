// The kitchen slips as a cook reads them: each item "{quantity}x {name}", its extras and note on the lines below
// ("    Ekstra: a, b", "    Not: …"), in the printer's plain letters; and what the order lines should have printed.
import { PRODUCTS } from "./store.mjs";

const LETTERS = { ç: "c", ğ: "g", ı: "i", ö: "o", ş: "s", ü: "u", Ç: "C", Ğ: "G", İ: "I", Ö: "O", Ş: "S", Ü: "U" };
/** A text as the printer's code page has it. */
export const plain = (text) => text.replace(/[çğıöşüÇĞİÖŞÜ]/g, (c) => LETTERS[c]);

const key = (name, extras, note) => `${name} | ${extras} | ${note}`;

/** The items of slip texts, summed by name, extras and note: { "Adana Kebap | Acili | Sogansiz": 1, … }. */
export function slipItems(texts) {
  const items = {};
  for (const text of texts) {
    const lines = text.split("\n");
    for (let i = 0; i < lines.length; i++) {
      const item = /^(\d+)x (.+)$/.exec(lines[i]);
      if (!item) continue;
      let extras = "";
      let note = "";
      for (let more; (more = /^ {4}(Ekstra|Not): (.*)$/.exec(lines[i + 1] ?? "")); i++) {
        if (more[1] === "Ekstra") extras = more[2];
        else note = more[2];
      }
      const k = key(item[2], extras, note);
      items[k] = (items[k] ?? 0) + Number(item[1]);
    }
  }
  return items;
}

/** What the order lines (product ids or { id, spec, extras, note, readyNote }) should print on `printer`. */
export function expectedSlipItems(lines, printer) {
  const items = {};
  for (const line of lines.map((l) => (typeof l === "string" ? { id: l } : l))) {
    const p = PRODUCTS.find((x) => x.id === line.id);
    if (p.printer !== printer) continue;
    const k = key(plain(line.spec ? `${p.name} ${line.spec}` : p.name), plain((line.extras ?? []).join(", ")), plain(line.readyNote ?? line.note ?? ""));
    items[k] = (items[k] ?? 0) + 1;
  }
  return items;
}
