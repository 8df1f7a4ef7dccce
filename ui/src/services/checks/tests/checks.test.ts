import { afterEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { checkServices, digest, intercept, item, masa, type CheckServices } from "../../../testing/check-services";
import { memoryStorage } from "../../../testing/pouch-fixtures";
import { closeToReopen, OrderEntry, stableOperationId } from "..";

const made: CheckServices[] = [];
function services(options: Parameters<typeof checkServices>[0] = {}) {
  const s = checkServices(options);
  made.push(s);
  return s;
}
afterEach(async () => {
  await Promise.all(made.splice(0).map((s) => s.registry.destroyAll()));
});

const ops = (events: { operationId: string }[]) => events.map((e) => e.operationId).sort();

describe("order entry", () => {
  it("writes a new check's opening and three lines in one batch, every line carrying the order's line count", async () => {
    const s = services();
    const batches: number[] = [];
    const inner = s.deps.events();
    const entry = new OrderEntry({ ...s.deps, events: () => intercept(inner, { appendBatch: (e) => (batches.push(e.length), inner.appendBatch(e)) }) });
    const r = await entry.confirmOrder(masa("t1", "Masa 1"), null, [item("Çay", 2000), item("Su", 1000), item("Tost", 5000)], "ali", "att00001");
    expect(r).toEqual({ ok: true, checkId: "check-att00001", message: "Masa 1 masasına sipariş girildi (80,00 TL). Mutfağa gönderiliyor." });
    expect(batches).toEqual([4]);
    const events = await s.eventsOf("check-att00001");
    expect(ops(events)).toEqual(["att00001-line-0", "att00001-line-1", "att00001-line-2", "att00001-open"]);
    const lines = events.filter((e) => e.eventType === "ticket_line_added");
    expect(lines.map((e) => e.payload)).toEqual(
      [0, 1, 2].map((i) => expect.objectContaining({ lineId: `line-att00001-line-${i}`, quantity: 1, orderLineCount: 3 })),
    );
    const opening = events.find((e) => e.eventType === "ticket_opened")!;
    expect(opening.payload).toEqual({ tableId: "t1", ownerId: "ali", checkNo: "T7bad370b-0001" });
  });

  it("keeps the order's note, trimmed, on a new check's opening and none when it is blank", async () => {
    const s = services();
    await s.orderEntry.confirmOrder(masa("t1"), null, [item("Çay", 2000)], "ali", "attnote1", null, null, { note: "  Doğum günü masası " });
    await s.orderEntry.confirmOrder(masa("t2"), null, [item("Çay", 2000)], "ali", "attnote2", null, null, { note: "   " });
    const opening = async (id: string) => (await s.eventsOf(id)).find((e) => e.eventType === "ticket_opened")!.payload;
    expect((await opening("check-attnote1")).note).toBe("Doğum günü masası");
    expect(await opening("check-attnote2")).not.toHaveProperty("note");
  });

  it("a retry after a lost reply writes nothing, keeps the number and the check id and tells each line it was a retry", async () => {
    const s = services();
    const cart = [item("Çay", 2000), item("Su", 1000)];
    await s.orderEntry.confirmOrder(masa("t1"), null, cart, "ali", "att00002");
    const before = await s.raw.listAll();
    // A fresh service (as after a reload) would draw the next number, unless the retry reuses its opening's.
    const again = new OrderEntry(s.deps);
    const r = await again.confirmOrder(masa("t1"), null, cart, "ali", "att00002");
    expect(r).toMatchObject({ ok: true, checkId: "check-att00002" });
    const after = await s.raw.listAll();
    expect(after.map((e) => e._rev)).toEqual(before.map((e) => e._rev));
    const retries: boolean[] = [];
    expect(await again.emitCheckEvents("check-att00002", cart, "ali", "bd-1", "att00002", null, (_, was) => retries.push(was))).toBeUndefined();
    expect(retries).toEqual([true, true]);
  });

  it("draws consecutive numbers for parallel calls, continues after a restart and starts over on a new day", async () => {
    const storage = memoryStorage();
    const s = services({ storage });
    const numbers = await Promise.all([1, 2, 3, 4, 5].map(() => s.orderEntry.generateCheckNo("bd-1")));
    expect(numbers).toEqual(["T7bad370b-0001", "T7bad370b-0002", "T7bad370b-0003", "T7bad370b-0004", "T7bad370b-0005"]);
    await s.orderEntry.confirmOrder(masa("t1"), null, [item("Çay", 2000)], "ali", "att00003");
    await s.orderEntry.confirmOrder(masa("t2"), null, [item("Çay", 2000)], "ali", "att00004");
    // After a restart the chain is read again from the stored openings (0006, 0007).
    const restarted = new OrderEntry(s.deps);
    expect(await restarted.generateCheckNo("bd-1")).toBe("T7bad370b-0008");
    expect(await restarted.generateCheckNo("bd-2")).toBe("T7bad370b-0001");
  });

  it("drops the held number after a failed read, so the next call reads again", async () => {
    const s = services();
    const inner = s.deps.events();
    let fail = true;
    const entry = new OrderEntry({
      ...s.deps,
      events: () => intercept(inner, { listAll: () => (fail ? Promise.reject(new Error("okuma hatası")) : inner.listAll()) }),
    });
    await expect(entry.generateCheckNo("bd-1")).rejects.toThrow("okuma hatası");
    fail = false;
    expect(await entry.generateCheckNo("bd-1")).toBe("T7bad370b-0001");
  });

  it("adds to an open check of the day, but opens a new check instead of extending one of an earlier day", async () => {
    const s = services();
    await s.orderEntry.confirmOrder(masa("t1", "Masa 1"), null, [item("Çay", 2000)], "ali", "att00005", { name: "Ayşe" });
    const check = await s.fold("check-att00005");
    const more = await s.orderEntry.confirmOrder(masa("t1", "Masa 1"), check, [item("Su", 1000)], "ali", "att00006");
    expect(more).toEqual({ ok: true, checkId: "check-att00005", message: "Masa 1 (Ayşe) hesabına ek sipariş eklendi (yeni toplam 30,00 TL). Mutfağa gönderiliyor." });
    s.state.dayId = "bd-2";
    const next = await s.orderEntry.confirmOrder(masa("t1", "Masa 1"), await s.fold("check-att00005"), [item("Su", 1000)], "ali", "att00007");
    expect(next).toMatchObject({ ok: true, checkId: "check-att00007" });
    expect((await s.fold("check-att00005")).lines).toHaveLength(2);
  });

  it.each([
    ["an empty cart", [], "bd-1", "Sepet boş — sipariş gönderilmedi."],
    ["no open day", [item("Çay", 2000)], null, "Açık iş günü yok — sipariş kabul edilemez. Önce Primary'de İş Günü Aç."],
  ])("refuses %s and writes nothing", async (_, cart, day, text) => {
    const s = services();
    s.state.dayId = day;
    expect(await s.orderEntry.confirmOrder(masa("t1"), null, cart, "ali", "att00008")).toEqual({ ok: false, message: text });
    expect(await s.raw.listAll()).toEqual([]);
  });

  it("shows a reused operation id's collision through the fallback text", async () => {
    const s = services();
    await s.orderEntry.confirmOrder(masa("t1", "Masa 1"), null, [item("Çay", 2000)], "ali", "att00009");
    const r = await s.orderEntry.confirmOrder(masa("t1", "Masa 1"), null, [item("Kahve", 9000)], "ali", "att00009");
    expect(r.ok).toBe(false);
    expect(r.message).toMatch(/^Masa 1: sipariş girişi başarısız: IDEMPOTENCY_COLLISION: operationId "att00009-line-0"/);
  });
});

describe("table transfer and reopen", () => {
  it("refuses a move onto an occupied table and moves between free tables with one event", async () => {
    const s = services();
    await s.orderEntry.confirmOrder(masa("t1", "Masa 1"), null, [item("Çay", 2000)], "ali", "att00010");
    const projection = await s.fold("check-att00010");
    const move = { fromTable: masa("t1", "Masa 1"), toTable: masa("t2", "Masa 2"), projection, terminalId: "kasa-1", actorId: "ali", attemptId: "att00011" };
    expect(await s.tableTransfer.moveTable({ ...move, toTableHasOpenCheck: true })).toBe(
      "Masa 2: masada zaten açık bir hesap var — dolu masaya taşıma desteklenmiyor.",
    );
    expect(await s.tableTransfer.moveTable({ ...move, toTableHasOpenCheck: false })).toBe("Masa 1 → Masa 2: Hesap #T7bad370b-0001 taşındı.");
    const moved = (await s.eventsOf("check-att00010")).filter((e) => e.eventType === "ticket_transferred");
    expect(moved.map((e) => e.payload)).toEqual([{ fromTableId: "t1", toTableId: "t2" }]);
    expect((await s.fold("check-att00010")).tableId).toBe("t2");
  });

  it("reopens a check closed, reopened and closed again by undoing the second close", async () => {
    const s = services();
    await s.orderEntry.confirmOrder(masa("t1"), null, [item("Çay", 2000)], "ali", "att00012");
    const pay = await s.checkout.recordCheckPayment(masa("t1"), await s.fold("check-att00012"), "cash", 2000, 0, "ali", "att00013");
    expect(pay.ok).toBe(true);
    expect((await s.checkout.closeCheck(masa("t1"), await s.fold("check-att00012"), "ali", "att00014")).ok).toBe(true);
    const reopen = (attemptId: string, projection: Awaited<ReturnType<typeof s.fold>>) =>
      s.checkReopen.reopenCheck({ checkId: "check-att00012", projection, tableHasOtherOpenCheck: false, terminalId: "kasa-1", actorId: "ali", approvedBy: " Müdür ", reason: " hata ", attemptId });
    expect(await reopen("att00015", await s.fold("check-att00012"))).toBe("Hesap #T7bad370b-0001 yeniden açıldı.");
    // The check changed since the first close (a line), so the second close has an id of its own.
    await s.orderEntry.confirmOrder(masa("t1"), await s.fold("check-att00012"), [item("Su", 1000)], "ali", "att00016");
    await s.checkout.recordCheckPayment(masa("t1"), await s.fold("check-att00012"), "cash", 1000, 0, "ali", "att00017");
    expect((await s.checkout.closeCheck(masa("t1"), await s.fold("check-att00012"), "ali", "att00018")).ok).toBe(true);
    const events = await s.eventsOf("check-att00012");
    const closes = events.filter((e) => e.eventType === "ticket_closed").sort((a, b) => a.occurredAt.localeCompare(b.occurredAt));
    expect(closes).toHaveLength(2);
    const projection = await s.fold("check-att00012");
    const second = projection.appliedEventIds.filter((id) => closes.some((c) => c._id === id)).at(-1)!;
    expect(closeToReopen(projection, events)).toBe(second);
    expect(await reopen("att00019", projection)).toBe("Hesap #T7bad370b-0001 yeniden açıldı.");
    const reopened = (await s.eventsOf("check-att00012")).find((e) => e.operationId === "att00019-reopen")!;
    expect(reopened.payload).toEqual({ targetCloseEventId: second, reason: "hata", approvedBy: "Müdür" });
    const first = projection.appliedEventIds.find((id) => closes.some((c) => c._id === id))!;
    expect(second).not.toBe(first);
  });
});

describe("stable operation ids", () => {
  const golden = JSON.parse(readFileSync(new URL("../../../../../tests/golden/operation_ids.json", import.meta.url), "utf8")) as {
    prefix: string;
    parts: unknown[];
    operationId: string;
  }[];

  it("gives the ids the native workers are tested with", () => {
    expect(golden.length).toBeGreaterThan(0);
    for (const g of golden) expect(stableOperationId(g.prefix, g.parts, digest)).toBe(g.operationId);
  });

  it("cuts pcash to 40 characters and refuses a prefix that leaves no valid id", () => {
    expect(stableOperationId("pcash", "intent-1", digest)).toHaveLength(40);
    expect(() => stableOperationId("bad prefix", "x", digest)).toThrow(/^stableOperationId: üretilen operationId geçersiz desende: "bad prefix/);
  });
});
