import { describe, expect, it } from "vitest";
import {
  formatKurus,
  lineAmount,
  liraToKurus,
  linesToTotal,
  netFromGross,
  parseKurus,
  percentOf,
  splitEqually,
} from "../amounts";
import { roundHalfUp } from "../rounding";
import { longTime, shortNumber, shortTime, timeAgo, timeOrDate } from "../time";

describe("amounts", () => {
  it.each([
    [2.5, 3],
    [-2.5, -2],
    [-0.4, 0],
  ])("rounding %d takes halves toward +infinity, not away from zero (%d)", (v, want) => {
    expect(Object.is(roundHalfUp(v), want)).toBe(true);
  });

  it.each([
    [12.345, 1235],
    [1.005, 100],
    [12.5, 1250],
  ])("lira %d converts on the double product without decimal correction", (lira, want) => {
    expect(liraToKurus(lira)).toBe(want);
  });

  it.each([
    [123456, {}, "1.234,56 TL"],
    [123456, { locale: "en" as const }, "1,234.56 TRY"],
    [-5, {}, "-0,05 TL"],
    [100000, { bare: true }, "1.000,00"],
    [0, {}, "0,00 TL"],
    [0, { omitZeroFraction: true }, "0 TL"],
    [1, {}, "0,01 TL"],
    [-0.4, {}, "0,00 TL"],
    [Number.NaN, {}, "0,00 TL"],
    [123456789012, {}, "1.234.567.890,12 TL"],
  ])("format of %d with %o does not drift from the house money text", (v, opts, want) => {
    expect(formatKurus(v, opts)).toBe(want);
  });

  it.each([
    ["12,5", 1250],
    ["12.05", 1205],
    ["7", 700],
    [" 8 ", 800],
    ["12,345", undefined],
    ["-5", undefined],
    ["1.234,56", undefined],
    ["", undefined],
  ])("parse of %j accepts only lira with up to two kuruş digits", (text, want) => {
    expect(parseKurus(text)).toBe(want);
  });

  it.each([
    [333, 0.5, 167],
    [-333, 0.5, -166],
    [100, 0.1 + 0.2, 30],
    [-1, 0, 0],
  ])("line amount %d x %d rounds six places then halves upward", (u, q, want) => {
    expect(Object.is(lineAmount(u, q), want)).toBe(true);
  });

  it("line amount of a non-finite value is refused with its text", () => {
    expect(() => lineAmount(Number.NaN, 1)).toThrow("satır tutarı sonlu sayılardan hesaplanır: NaN x 1");
  });

  it("percent and net from gross round halves upward", () => {
    expect(percentOf(250, 1)).toBe(3);
    expect(netFromGross(11800, 18)).toBe(10000);
    expect(netFromGross(1001, 8)).toBe(927);
  });

  it.each([
    [100, 3, [34, 33, 33]],
    [-100, 3, [-34, -33, -33]],
    [0, 2, [0, 0]],
    [5, 1, [5]],
  ])("equal split of %d in %d shares loses no kuruş", (amount, n, want) => {
    const shares = splitEqually(amount, n);
    expect(shares).toEqual(want);
    expect(shares.reduce((a, b) => a + b, 0)).toBe(amount);
  });

  it.each([
    [1.5, 2, "bölünecek tutar güvenli tamsayı kuruş olmalı: 1.5"],
    [100, 0, "pay sayısı pozitif tamsayı olmalı: 0"],
    [100, 1.5, "pay sayısı pozitif tamsayı olmalı: 1.5"],
  ])("equal split refuses %d in %d shares", (amount, n, text) => {
    expect(() => splitEqually(amount, n)).toThrow(text);
  });

  it("lines to a total put the residual whole on the first largest line with a quantity", () => {
    const lines = [
      { unitPrice: 100, quantity: 1 },
      { unitPrice: 300, quantity: 0 },
      { unitPrice: 200, quantity: 1 },
      { unitPrice: 200, quantity: 1 },
    ];
    expect(linesToTotal(lines, 505)).toEqual([100, 0, 205, 200]);
    expect(linesToTotal([{ unitPrice: 100, quantity: 0 }], 50)).toEqual([0]);
  });
});

describe("time and number texts", () => {
  const now = new Date("2026-03-31T20:00:00Z").getTime();
  it.each([
    [undefined, "Az önce"],
    [now - 59_000, "Az önce"],
    [now - 5 * 60_000, "5 dk önce"],
    [now - 59 * 60_000, "59 dk önce"],
    [now - 150 * 60_000, "2 saat önce"],
  ])("time ago of %j reads %j", (at, want) => {
    expect(timeAgo(at, now)).toBe(want);
  });

  it("local texts are Istanbul time in tr-TR", () => {
    const at = new Date("2026-03-31T20:05:09Z");
    expect(shortTime(at)).toBe("23:05");
    expect(longTime(at)).toBe("23:05:09");
    expect(timeOrDate(at, new Date("2026-03-31T20:30:00Z"))).toBe("23:05:09");
    expect(timeOrDate(at, new Date("2026-04-02T09:00:00Z"))).toBe("31 Mar 23:05");
  });

  it.each([
    [1.5, "1,5"],
    [1.23456, "1,23"],
    [0.0012, "0,001"],
    [-2.5, "-2,5"],
    [1234.5, "1234,5"],
    [0, "0"],
    [-0.001, "-0,001"],
    [-0.0001, "0"],
  ])("short number of %d is %j, with the Turkish decimal comma", (v, want) => {
    expect(shortNumber(v)).toBe(want);
  });
});
