import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { PRINTER_CODES } from "../error-kinds";
import { NATIVE_ERROR_CODES } from "../normalise";

// The one table of the native side's codes, which the native reply table's tests read too. `category` is where the
// front end files the code: an infrastructure category, "by_text" (its detail decides), "printer" (a printer
// failure) or null (no row: read as any other failure).
const goldenUrl = new URL("../../../../../tests/golden/native_error_codes.json", import.meta.url);
const rows = JSON.parse(readFileSync(goldenUrl, "utf8")) as { family: string; code: string; category: string | null }[];

describe("native error codes", () => {
  it("files every code as the shared table says, and knows no code the native side lacks", () => {
    const filed = Object.fromEntries(rows.filter((r) => r.category !== null && r.category !== "printer").map((r) => [r.code, r.category]));
    expect(NATIVE_ERROR_CODES).toEqual(filed);
    expect([...PRINTER_CODES].sort()).toEqual(rows.filter((r) => r.category === "printer").map((r) => r.code).sort());
  });
});
