import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { CheckProjection } from "../../check/projection-types";
import {
  attemptOfLineId, failedDispatchSummary, groupByPrinter, planQrOrder, planSend, qrOrderOwner, ticketDocs, ticketKey, type LineEventLike,
} from "../kitchen-plan";
import { catalogueMismatch } from "../qr-mismatch";

const golden = (name: string) => JSON.parse(readFileSync(new URL(`../../../../../tests/golden/kitchen/${name}`, import.meta.url), "utf8"));
const batch = golden("pos_batch_a1.json") as {
  placedAt: string;
  documents: { _id: string; db_name: string; cat_id?: string; printer?: string }[];
  printers: string[];
  opening: LineEventLike;
  batch: LineEventLike[];
};
const categoryOf = (id: string) => batch.documents.find((d) => d._id === id)?.cat_id;
const printerOf = (id: string) => batch.documents.find((d) => d._id === id)?.printer;

describe("kitchen tickets of a send", () => {
  it("the A1 batch gives the shared golden tickets, one per printer, merged on name, note and sorted extras", () => {
    const send = planSend("A1", [batch.opening, ...batch.batch], categoryOf)!;
    const docs = ticketDocs({
      origin: { source: "POS", attemptId: "A1", terminalId: send.terminalId, extraOrder: send.extraOrder },
      checkId: "check-41",
      tableName: "Masa 12",
      owner: send.owner,
      groups: groupByPrinter(send.items, printerOf, batch.printers.map((name) => ({ name }))),
      placedAt: batch.placedAt,
    });
    expect(docs.find((d) => d.printer === "Mutfak")).toEqual(golden("pos_ticket_mutfak.json"));
    expect(docs.find((d) => d.printer === "Bar")).toEqual(golden("pos_ticket_bar.json"));
  });

  it("waits while fewer lines than the send's count arrived, and for a send without its first line", () => {
    const counted = batch.batch.map((e) => ({ ...e, payload: { ...e.payload, orderLineCount: 5 } }));
    expect(planSend("A1", counted.slice(0, 3), categoryOf)).toBeNull();
    expect(planSend("A1", counted, categoryOf)?.items).toHaveLength(5);
    expect(planSend("A9", counted, categoryOf)).toBeNull();
  });

  it.each([
    [["Mutfak", "Bar"], ["Mutfak", "Bar"]],
    [["Bar"], ["Bar"]],
    [[], [undefined]],
  ])("printer names %j give groups %j", (names, printers) => {
    const send = planSend("A1", batch.batch, categoryOf)!;
    expect(groupByPrinter(send.items, printerOf, names.map((name) => ({ name }))).map((g) => g.printer)).toEqual(printers);
  });

  it.each([
    ["the bill printer saved first", [{ name: "Adisyon", mission: "Adisyon" }, { name: "Ocak", mission: "Sipariş" }], "Ocak"],
    ["the order printer saved first", [{ name: "Ocak", mission: "Sipariş" }, { name: "Adisyon", mission: "Adisyon" }], "Ocak"],
    ["no order printer", [{ name: "Adisyon", mission: "Adisyon" }, { name: "Ocak", mission: "" }], "Adisyon"],
  ])("lines of a category on the default go to the first order printer: %s", (_, saved, expected) => {
    const send = planSend("A1", batch.batch, categoryOf)!;
    expect(groupByPrinter(send.items, () => undefined, saved).map((g) => g.printer)).toEqual([expected]);
  });

  it("reads keys and attempts out of ids", () => {
    expect(ticketKey("kitchen-ticket:pos-A1@Bar@2")).toBe("pos-A1");
    expect(ticketKey("kitchen-ticket:order-o-1")).toBe("order-o-1");
    expect(attemptOfLineId("line-4f1e-line-12")).toBe("4f1e");
    expect(attemptOfLineId("l-1")).toBeNull();
  });
});

describe("a QR order's ticket", () => {
  it("matches the golden QR ticket", () => {
    const order = {
      _id: "o-7f3", checkId: "check-42", participantId: "p-2", user: { id: "u", name: "Deniz" },
      items: [
        { lineId: "q-1", productId: "p-kofte", name: "Köfte", quantity: 1, note: "", extras: [{ name: "Ekstra peynir" }], specName: "Büyük" },
        { lineId: "q-2", productId: "p-kola", name: "Kola", quantity: 2, note: "", extras: [], specName: "" },
      ],
    };
    const products: Record<string, { name?: string; cat_id?: string }> = { "p-kofte": { name: "Izgara Köfte", cat_id: "c" } };
    const items = planQrOrder(order, (id) => products[id]);
    const [doc] = ticketDocs({
      origin: { source: "QR", orderId: order._id, participantId: order.participantId },
      checkId: order.checkId, tableName: "Bahçe 3", owner: qrOrderOwner(order), groups: groupByPrinter(items, () => undefined, []), placedAt: "2026-12-17T18:06:00.000Z",
    });
    expect(doc).toEqual(golden("qr_ticket.json"));
    expect(qrOrderOwner({ ...order, user: { id: "", name: "" }, participantId: "" })).toBe("qr-menu-customer");
  });
});

describe("failed dispatch summary", () => {
  const ticket = { _id: "kitchen-ticket:pos-A1@Bar", checkId: "c", tableName: "Masa 1", items: [{ lineId: "l1", lineIds: ["l1", "l2"], quantity: 3 }, { lineId: "l3", quantity: 1 }] };
  const failed = [{ status: "DISPATCH_FAILED", attempt: 2, detail: "yazıcı yok" }];
  const check = (lines: [string, number, number][], status = "open") =>
    ({ status, lines: lines.map(([lineId, quantity, voidedQuantity]) => ({ lineId, quantity, voidedQuantity })) }) as unknown as CheckProjection;

  it("counts what is still to cook: voided units drop out, unknown lines count whole", () => {
    expect(failedDispatchSummary(null, [ticket], () => failed)?.failed[0]).toMatchObject({ itemCount: 4, attempt: 2, detail: "yazıcı yok" });
    expect(failedDispatchSummary(check([["l1", 2, 2], ["l2", 1, 0], ["l3", 1, 1]]), [ticket], () => failed)?.failed[0]?.itemCount).toBe(1);
    expect(failedDispatchSummary(check([["l1", 2, 2], ["l2", 1, 1], ["l3", 1, 1]]), [ticket], () => failed)).toBeNull();
    expect(failedDispatchSummary(check([], "closed"), [ticket], () => failed)).toBeNull();
  });

  it("a requested resend is under way, not failed", () => {
    const resend = [...failed, { status: "RESEND_REQUESTED", attempt: 2 }];
    expect(failedDispatchSummary(null, [ticket], () => resend)).toEqual({ failed: [], resending: true });
  });
});

describe("QR item against the catalogue", () => {
  const product = { _id: "p", priceKurus: 10000, specifies: [{ spec_name: "Büyük", spec_price_kurus: 12000 }], extras: [{ extra_name: "Peynir", extra_price_kurus: 500 }] };
  it.each([
    [{ productId: "p", priceKurus: 12500, specName: "Büyük", extras: [{ name: "Peynir", priceKurus: 500 }] }, null],
    [{ productId: "p", priceKurus: 9000 }, { cataloguePriceKurus: 10000, extras: [] }],
    [{ productId: "p", priceKurus: 10300, extras: [{ name: "Peynir", priceKurus: 300 }] }, { cataloguePriceKurus: 10500, extras: [{ name: "Peynir", cataloguePriceKurus: 500 }] }],
  ])("%j differs by %j", (item, expected) => expect(catalogueMismatch(item, product)).toEqual(expected));
});
