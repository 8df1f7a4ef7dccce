import { describe, expect, it } from "vitest";
import { ticketsReply } from "../schemas";
import { ticketsReplyCheck } from "../tickets-check";

const AT = "2026-03-01T10:00:00.000Z";

function reply() {
  return {
    tickets: [0, 1].map((t) => ({
      ticketId: `t${t}`,
      checkId: `c${t}`,
      tableName: "Masa 4",
      source: "POS",
      owner: "Ayşe",
      note: "Acele",
      printer: "Izgara",
      placedAt: AT,
      status: "PREPARING",
      statusAt: AT,
      items: [0, 1].map((i) => ({ lineId: `l${i}`, name: "Çorba", quantity: 2, lineIds: ["a"], extras: ["Limon"], note: "Acısız", voidedQuantity: 1 })),
    })),
    serverTime: AT,
  };
}

type Path = (string | number)[];
const PATHS: Path[] = [
  [],
  ["tickets"],
  ["serverTime"],
  ["tickets", 1],
  ...["ticketId", "checkId", "tableName", "source", "owner", "note", "printer", "items", "placedAt", "status", "statusAt"].map((k) => ["tickets", 1, k]),
  ["tickets", 1, "items", 1],
  ...["lineId", "name", "quantity", "lineIds", "extras", "note", "voidedQuantity"].map((k) => ["tickets", 1, "items", 1, k]),
  ["tickets", 1, "items", 1, "lineIds", 0],
  ["tickets", 1, "items", 1, "extras", 0],
];
const DELETE = Symbol("delete");
const VALUES: unknown[] = [
  DELETE, null, true, 0, -1, 0.5, 1e-9, "", "x", "POS", "QR", "CANCELLED", "READY", [], ["a"], ["a", 1], {}, { x: 1 },
  "2026-02-29T10:00:00Z", "2028-02-29T10:00:00Z", "2026-03-01T10:00:00+03:00", "2026-03-01T10:00:00", "2026-03-01T24:00:00Z", "2026-03-01",
];

function withValue(path: Path, value: unknown): unknown {
  if (path.length === 0) return value === DELETE ? undefined : value;
  const root: Record<string | number, unknown> = reply();
  let at: Record<string | number, unknown> = root;
  for (const k of path.slice(0, -1)) at = at[k] as Record<string | number, unknown>;
  const last = path[path.length - 1]!;
  if (value === DELETE) delete at[last];
  else at[last] = value;
  return root;
}

describe("the hand-written ticket check agrees with the ticket schema", () => {
  it("on every member of a reply set to each kind of value, accepted or refused alike with the same result", () => {
    let accepted = 0;
    let refused = 0;
    for (const path of PATHS) {
      for (const value of VALUES) {
        const input = withValue(path, value);
        const want = ticketsReply.safeParse(input);
        const got = ticketsReplyCheck.safeParse(input);
        const where = `${path.join(".")} = ${String(value === DELETE ? "(absent)" : JSON.stringify(value))}`;
        expect(got.success, where).toBe(want.success);
        if (want.success && got.success) expect(got.data, where).toStrictEqual(want.data);
        if (want.success) accepted++;
        else refused++;
      }
    }
    // Both sides of the table are exercised, not only refusals.
    expect(accepted).toBeGreaterThan(50);
    expect(refused).toBeGreaterThan(200);
  });

  it("members the schema does not name are left out, at every level, without changing the parsed input", () => {
    const input = reply();
    const extra = { ...input, etag: "x", tickets: input.tickets.map((t, n) => ({ ...t, _rev: "1", items: t.items.map((i, k) => (n === 1 && k === 1 ? { ...i, price: 5 } : i)) })) };
    // A copy made in this file's own context (structuredClone's comes from outside it): plain data, so exact.
    const before = JSON.parse(JSON.stringify(extra)) as typeof extra;
    const got = ticketsReplyCheck.safeParse(extra);
    expect(got.success && got.data).toStrictEqual(ticketsReply.parse(extra));
    expect(got.success && got.data).toStrictEqual(input);
    expect(extra).toStrictEqual(before);
  });

  it("a reply with nothing extra is returned as parsed, not copied", () => {
    const input = reply();
    const got = ticketsReplyCheck.safeParse(input);
    expect(got.success && got.data).toBe(input);
  });
});
