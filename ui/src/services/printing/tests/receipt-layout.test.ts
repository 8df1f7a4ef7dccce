// The receipt's fast paths beside the plain ones they replace, on generated checks: folding, widths, the
// grouping of lines and the laid-out rows must come out the same to the character.
import { describe, expect, it } from "vitest";
import { amount, DOCUMENT_LAYOUTS, firstChars, printable, printableCheck, quantity, remembered, width } from "..";
import type { CheckProjection, ProjectedLine } from "../../../domain/check/projection-types";
import { roundQuantity } from "../../../domain/money/rounding";

// A small seeded generator: the same cases on every run.
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t ^= t + Math.imul(t ^ (t >>> 7), 61 | t);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
  return { next, pick: <T>(xs: readonly T[]): T => xs[Math.floor(next() * xs.length)]!, int: (n: number) => Math.floor(next() * n) };
}

const PIECES = ["a", "Z", "7", " ", "ş", "Ş", "ğ", "Ğ", "ı", "İ", "ç", "Ç", "ö", "Ö", "ü", "Ü", "é", "ß", "€", "🍕", "\u0000", "\t", "\n", "\u001f", "\u007f", "\u00c6", "\udc00", "Köfte "];
const text = (r: ReturnType<typeof random>, max: number) => Array.from({ length: r.int(max) }, () => r.pick(PIECES)).join("");

// The forms these functions had before, kept here as the reference.
const FOLD: Record<string, string> = { ş: "s", Ş: "S", ğ: "g", Ğ: "G", ı: "i", İ: "I", ç: "c", Ç: "C", ö: "o", Ö: "O", ü: "u", Ü: "U" };
const plainPrintable = (t: string) => [...t].map((c) => (c.length === 1 && (c.charCodeAt(0) < 0x20 || c.charCodeAt(0) === 0x7f) ? " " : (FOLD[c] ?? c))).join("");
function plainWidth(t: string) {
  let pairs = 0;
  for (let i = 0; i < t.length; i++) if ((t.charCodeAt(i) & 0xfc00) === 0xdc00) pairs++;
  return t.length - pairs;
}

describe("folding and widths", () => {
  it("a remembered layout is made once per key, and made again once the table is full and emptied", () => {
    const made: string[] = [];
    const upper = remembered((k) => {
      made.push(k);
      return k.toUpperCase();
    }, 2);
    expect(["a", "b", "a", "b", "c", "a"].map(upper)).toEqual(["A", "B", "A", "B", "C", "A"]);
    expect(made).toEqual(["a", "b", "c", "a"]);
  });

  it("give what the character-by-character forms give, on texts of every kind of character", () => {
    const r = random(7);
    const texts = [...Array.from({ length: 400 }, () => text(r, 40)), "", "x".repeat(5_000) + "ş".repeat(5_000) + "🍕"];
    for (const t of texts) {
      expect(printable(t), JSON.stringify(t)).toBe(plainPrintable(t));
      expect(width(t), JSON.stringify(t)).toBe(plainWidth(t));
    }
  });
});

function projection(r: ReturnType<typeof random>, n: number): CheckProjection {
  const names = ["Çay", "Şiş Köfte", "Ayran", "🍕 Pizza", text(r, 30), "Izgara Levrek ve Mevsim Salata Tabağı"];
  // Every tenth check is long, with more groups than are looked up without an index.
  const long = n % 10 === 0;
  const lines: ProjectedLine[] = Array.from({ length: long ? 80 : 1 + r.int(14) }, (_, i) => {
    const quantity = r.pick([1, 2, 3, 0.5, 2.5, 1.25, 0.333333]);
    const voided = r.pick([0, 0, 0, 0.5, 1, quantity]);
    const gifted = r.pick([0, 0, 0, 1]);
    return {
      lineId: `l${n}-${i}`, productId: `p${i}`, productNameSnapshot: long ? `Ürün ${r.int(30)}` : r.pick(names), unitPriceKurus: r.pick([100, 2_550, 33, 101, 15_000, 123_456_789]),
      quantity, taxRate: 10, voidedQuantity: voided, giftedQuantity: gifted, activeQuantity: Math.max(0, quantity - voided - gifted), extras: [],
      ...(r.int(4) === 0 ? { note: "Acısız" } : {}), sourceEventId: `e${n}-${i}`,
    };
  });
  const sum = lines.reduce((s, l) => s + l.unitPriceKurus * Math.max(0, l.quantity - l.voidedQuantity - l.giftedQuantity), 0);
  const subtotalKurus = Math.round(sum) + r.pick([0, 0, 1, -1, 3, -7]);
  return {
    checkId: `c${n}`, tableId: "t1", checkNo: String(n), ownerId: r.pick(["Ayşe", null, "Çağrı\tÖz"]), customerName: null, customerId: null, channel: null,
    marketplaceOrderId: null, businessDayId: "bd", status: "open", lines, payments: [], subtotalKurus, paymentTotalKurus: 0, remainingKurus: subtotalKurus,
    giftTotalKurus: 0, discountTotalKurus: 0, lastEventAt: r.pick([null, "2026-12-17T15:05:00.000Z"]), appliedEventIds: [], anomalyCodes: [],
  };
}

/** The grouping as it was: one map keyed by price and name joined, and every unit made at once. */
function plainGroups(p: CheckProjection) {
  const groups = new Map<string, { name: string; priceKurus: number; count: number }>();
  const units: string[] = [];
  for (const l of p.lines) {
    const active = Math.max(0, l.quantity - l.voidedQuantity - l.giftedQuantity);
    if (active <= 0.000001) continue;
    for (let n = 0; n < Math.ceil(roundQuantity(active) - 0.000001); n++) units.push(l.productNameSnapshot);
    const key = `${l.unitPriceKurus}\u0000${l.productNameSnapshot}`;
    const g = groups.get(key) ?? { name: l.productNameSnapshot, priceKurus: l.unitPriceKurus, count: 0 };
    g.count = roundQuantity(g.count + active);
    groups.set(key, g);
  }
  return { groups: [...groups.values()], units };
}

function plainColumns(left: string, right: string) {
  const gap = 48 - plainWidth(right) - plainWidth(left);
  return left + " ".repeat(gap > 0 ? gap : 1) + right;
}
const plainRow = (g: { name: string; count: number; priceKurus: number; totalKurus: number }, cur: string) =>
  plainColumns(`${quantity(g.count)} x ${firstChars(plainPrintable(g.name), 24)}`, `${amount(g.priceKurus, cur)}   ${amount(g.totalKurus, cur)}`);

describe("counts", () => {
  it("print as their six-place rounding, whole counts of the made-once table included", () => {
    const plain = (q: number) => {
      const r = roundQuantity(q);
      return Number.isInteger(r) ? String(r) : r.toFixed(6).replace(/0+$/, "").replace(/\.$/, "");
    };
    for (const q of [0, -0, 1, 2, 99, 100, 101, 1_000_000, -1, -99, 0.5, 2.5, 0.333333, 0.1 + 0.2, 99.9999999, 1e-7, -1e-7, NaN, Infinity]) {
      expect(quantity(q), String(q)).toBe(plain(q));
    }
  });
});

describe("a receipt from a check", () => {
  it("groups, reconciles and lays out its rows as the plain forms do, on generated checks", () => {
    const r = random(11);
    for (let n = 0; n < 300; n++) {
      const p = projection(r, n);
      const check = printableCheck(p, 5);
      const want = plainGroups(p);
      expect(check.lines!.map((g) => ({ name: g.name, priceKurus: g.priceKurus, count: g.count })), `check ${n}`).toEqual(want.groups);
      expect(check.lines!.reduce((s, g) => s + g.totalKurus, 0) === p.subtotalKurus || check.lines!.every((g) => g.totalKurus === 0), `check ${n}`).toBe(true);
      expect(check.products.map((u) => u.name), `check ${n}`).toEqual(want.units);
      const at = p.lastEventAt === null ? 5 : Date.parse(p.lastEventAt);
      expect(check.products.every((u) => (u as { timestamp?: number }).timestamp === at && (u as { owner?: string }).owner === (p.ownerId ?? ""))).toBe(true);

      const cur = r.pick(["TL", "TRY", "₺", "🍕"]);
      const rows = DOCUMENT_LAYOUTS.receipt({ table: "Bahçe 3", check, currency: cur, at: new Date(0) }).split("\n").slice(4, 4 + check.lines!.length);
      expect(rows, `check ${n}`).toEqual(check.lines!.map((g) => plainRow(g, cur)));
    }
  });

  it("keeps its units a plain member: listed, copied and serialised with the check", () => {
    const r = random(3);
    const check = printableCheck(projection(r, 1), 0);
    expect(Object.keys(check)).toContain("products");
    expect({ ...check }.products).toEqual(check.products);
    expect(JSON.parse(JSON.stringify(check)).products).toEqual(check.products);
    expect(check.products).toBe(check.products);
  });
});
