import { describe, expect, it } from "vitest";
import { FakeInpos } from "../../../testing/fake-inpos";
import { flushMicrotasks, runUntilSettled, virtualTime } from "../../../testing/identity-fakes";
import { InfraError } from "../../errors";
import {
  checkServiceAddress,
  nativeInposTransport,
  normaliseVat,
  orderBody,
  PaymentTerminalDriver,
  proofOf,
  serviceRoot,
  webInposTransport,
  type Fetch,
} from "..";

const HOSTS = ["api.inpos.example", "test-api.inpos.example"] as const;
const config = { url: "https://api.inpos.example", email: "kasa@lokanta.example", password: "S3cr3t!", vkn: "1234567890" };
const device = { csn: "CSN-0001", matchId: "m-1" };
const input = { amountKurus: 28000, items: [{ name: "Adana", quantity: 1, priceKurus: 28000, vat: 10 }], tableLabel: "Masa 7", no: 12, idempotencyKey: "check-1:att-1" };

function driverOver(fake: FakeInpos) {
  const { rt, timers } = virtualTime();
  return { rt, driver: new PaymentTerminalDriver(fake, timers) };
}

describe("inpos order body", () => {
  it.each([
    [0.18, 20],
    [8, 10],
    [5.5, 10],
    [15, 10],
    [1, 1],
    [0.005, 1],
    [20, 20],
    [-3, 0],
    [Number.NaN, 0],
    [undefined, 0],
    [99, 20],
  ])("VAT %s is sent as %s", (vat, sent) => {
    expect(normaliseVat(vat)).toBe(sent);
  });

  it("cuts the name and the note, keeps the number whole, and gives amounts in lira", () => {
    const long = "x".repeat(40);
    const body = orderBody(device, { ...input, tableLabel: long, no: 12.9, subtotalKurus: 30000, discountKurus: 2000, note: "n".repeat(150) });
    expect(body.name).toBe(`Masa: ${"x".repeat(24)}`);
    expect(body).toMatchObject({ matchId: "m-1", csn: ["CSN-0001"], no: 12, totalAmount: 280, subtotalAmount: 300, discountAmount: 20, discountRate: 0.0667 });
    expect(body.note).toHaveLength(100);
    expect(body.items).toEqual([{ name: "Adana", quantity: 1, unitPrice: 280, vat: 10 }]);
    const takeaway = orderBody(device, { amountKurus: 500, items: [], idempotencyKey: "k", subtotalKurus: 0 });
    expect(takeaway).toMatchObject({ name: "Paket Servis", no: 0, discountRate: 0, subtotalAmount: 0, note: "" });
  });
});

describe("inpos charge", () => {
  it("an order answered OPEN for 60 s ends as timeout pending_status after 30 reads", async () => {
    const fake = new FakeInpos();
    fake.statusAt = () => "OPEN";
    const { rt, driver } = driverOver(fake);
    const created: string[] = [];
    const result = await runUntilSettled(rt, driver.charge(config, device, input, { onOrderCreated: (id) => created.push(id) }));
    expect(result).toEqual({ status: "timeout", reason: "pending_status", orderId: "ord-1" });
    expect(fake.count("getOrderById")).toBe(30);
    expect(created).toEqual(["ord-1"]);
    expect(fake.calls[0]!.op).toBe("login");
  });

  it("ignores a failed read, ends at a missing order, and maps each status", async () => {
    const cases: [(n: number) => string | Error, unknown][] = [
      [(n) => (n === 1 ? new InfraError("network", "koptu") : n === 2 ? "PROCESSED" : "OPEN"), { status: "approved", orderId: "ord-1" }],
      [(n) => (n === 0 ? "OPEN" : new InfraError("not_found", "yok", { status: 404 })), { status: "error", reason: "order_not_found", orderId: "ord-1" }],
      [(n) => (n === 0 ? "OPEN" : "DECLINED"), { status: "declined", reason: "declined", orderId: "ord-1" }],
      [() => "APPROVED", { status: "approved" }],
      [(n) => (n === 0 ? "LOCKED" : "REFUNDED"), { status: "error", reason: "unexpected_status:REFUNDED" }],
    ];
    for (const [statusAt, expected] of cases) {
      const fake = new FakeInpos();
      fake.statusAt = statusAt;
      const { rt, driver } = driverOver(fake);
      expect(await runUntilSettled(rt, driver.charge(config, device, input))).toMatchObject(expected as object);
    }
  });

  it("an abort stops the polling with aborted and the order id; a failed login or add is an error", async () => {
    const fake = new FakeInpos();
    fake.statusAt = () => "OPEN";
    const { rt, driver } = driverOver(fake);
    const abort = new AbortController();
    const charge = driver.charge(config, device, input, { signal: abort.signal });
    await flushMicrotasks();
    rt.advance(2_000);
    await flushMicrotasks();
    abort.abort();
    expect(await runUntilSettled(rt, charge)).toEqual({ status: "error", reason: "aborted", orderId: "ord-1" });
    expect(fake.count("getOrderById")).toBe(1);
    fake.loginFailure = new Error("şifre yanlış (HTTP 401)");
    expect(await driver.charge(config, device, input)).toEqual({ status: "error", reason: "şifre yanlış (HTTP 401)" });
    fake.loginFailure = null;
    fake.statusAt = () => new Error("addOrder reddedildi");
    expect(await driver.charge(config, device, input)).toEqual({ status: "error", reason: "addOrder reddedildi" });
  });
});

describe("inpos cancel, inspect, clear and devices", () => {
  it("settles a failed delete by reading the order back", async () => {
    const cases: [Partial<FakeInpos>, (n: number) => string | Error, unknown][] = [
      [{}, () => "OPEN", { status: "cancelled" }],
      [{ deleteFailure: new Error("silinemedi") }, () => "PROCESSED", { status: "race_closed_on_terminal", proof: { terminalRef: "R-77", amountKurus: 28000 } }],
      [{ deleteFailure: new Error("silinemedi") }, () => "OPEN", { status: "race_pending" }],
      [{ deleteFailure: new Error("silinemedi") }, (n) => (n === 0 ? "OPEN" : new Error("okunamadı")), { status: "race_unknown", reason: "okunamadı" }],
      [{ loginFailure: new Error("giriş yok") }, () => "OPEN", { status: "race_unknown", reason: "giriş yok" }],
    ];
    for (const [setup, statusAt, expected] of cases) {
      const fake = new FakeInpos();
      fake.statusAt = (n) => (n === 0 ? "OPEN" : statusAt(n));
      const { driver } = driverOver(fake);
      await fake.addOrder("", "", orderBody(device, input), "k");
      Object.assign(fake, setup);
      expect(await driver.cancelAndReconcile(config, "ord-1")).toMatchObject(expected as object);
    }
  });

  it("reads the proof from the receipt, else the document, else the order id", () => {
    expect(proofOf({ id: "o-9", status: "CLOSED", receipt: { no: " 55 ", zNo: "3", eruNo: " " }, totalAmount: 12.345 })).toEqual({
      terminalRef: "55", amountKurus: 1235, receiptNo: "55", zNo: "3",
    });
    expect(proofOf({ id: "o-9", status: "CLOSED", document: { no: "D1" }, deviceDocument: { no: "DD2" }, payments: [{ type: "Cash", amount: 5 }, { type: "MealCardPayment", amount: 7, details: { acquirer: "Yemek" } }] })).toEqual({
      terminalRef: "DD2", amountKurus: 1200, documentNo: "DD2", paymentType: "MealCardPayment", acquirerName: "Yemek",
    });
    expect(proofOf({ id: "o-9", status: "CLOSED", receipt: { no: "" } })).toEqual({ terminalRef: "o-9", amountKurus: 0 });
  });

  it("inspects an order by its state", async () => {
    const fake = new FakeInpos();
    const { driver } = driverOver(fake);
    expect(await driver.inspectOrder(config, "ord-404")).toEqual({ state: "not_found" });
    await fake.addOrder("", "", orderBody(device, input), "k");
    fake.statusAt = () => "OPEN";
    expect(await driver.inspectOrder(config, "ord-1")).toEqual({ state: "pending" });
    fake.statusAt = () => "DECLINED";
    expect(await driver.inspectOrder(config, "ord-1")).toMatchObject({ state: "final", result: { status: "declined" } });
    fake.statusAt = () => new Error("ağ yok");
    expect(await driver.inspectOrder(config, "ord-1")).toEqual({ state: "unreachable" });
    fake.loginFailure = new Error("x");
    expect(await driver.inspectOrder(config, "ord-1")).toEqual({ state: "unreachable" });
  });

  it("clears the pending orders of every match over three pages, up to totalPages", async () => {
    const fake = new FakeInpos();
    const orders = Array.from({ length: 120 }, (_, i) => ({ id: `o-${i}`, status: ["OPEN", "APPROVED", "PENDING", "LOCKED"][i % 4]! }));
    fake.listed.set("m-1", orders);
    fake.listed.set("m-2", [{ id: "x-1", status: "OPEN" }]);
    const { driver } = driverOver(fake);
    let deletes = 0;
    fake.deleteOrder = async () => {
      if (++deletes === 2) throw new Error("silinemedi");
    };
    expect(await driver.clearPendingOrders(config, ["m-1", "m-2"])).toEqual({ ok: true, found: 91, cleared: 90, failed: 1 });
    expect(fake.calls.filter((c) => c.op === "getOrders").map((c) => (c.args[2] as { pageNumber: number }).pageNumber)).toEqual([1, 2, 3, 1]);
    fake.getOrders = async () => {
      throw new Error("liste yok");
    };
    expect(await driver.clearPendingOrders(config, ["m-1"])).toEqual({ ok: false, stage: "request", error: "liste yok", found: 0 });
  });

  it("lists one device per serial of each match", async () => {
    const fake = new FakeInpos();
    fake.matches = [{ id: "m-1", csn: ["A", "B"] }, { id: "m-2", csn: ["C"] }];
    const { driver } = driverOver(fake);
    expect(await driver.listDevices(config)).toEqual({ ok: true, devices: [{ csn: "A", matchId: "m-1" }, { csn: "B", matchId: "m-1" }, { csn: "C", matchId: "m-2" }] });
    fake.loginFailure = new Error("giriş yok");
    expect(await driver.listDevices(config)).toEqual({ ok: false, stage: "login", detail: "giriş yok" });
  });
});

describe("inpos web transport", () => {
  type Sent = { url: string; method: string; headers: Record<string, string>; body?: string };
  function fetchOf(reply: (r: Sent) => { status: number; text: string } | Error) {
    const sent: Sent[] = [];
    const fetch: Fetch = async (url, init) => {
      const r = { url, ...init };
      sent.push(r);
      const out = reply(r);
      if (out instanceof Error) throw out;
      return { status: out.status, text: async () => out.text };
    };
    return { sent, transport: webInposTransport(fetch, HOSTS) };
  }

  it("cuts the root before /API/ in any case and sends the token, the key and the query", async () => {
    const { sent, transport } = fetchOf((r) => ({ status: 200, text: r.url.includes("getOrders") ? '{"items":[],"totalCount":0,"currentPage":1,"pageSize":50,"totalPages":0}' : '{"id":"o-1","status":"OPEN"}' }));
    const url = "  https://API.inpos.example/API/login// ";
    expect(serviceRoot(url)).toBe("https://API.inpos.example");
    await transport.addOrder(url, "tok", orderBody(device, input), "check-1:att-1");
    await transport.getOrders(url, "Bearer tok", { status: "OPEN", matchId: "m 1" });
    expect(sent[0]).toMatchObject({ url: "https://API.inpos.example/api/addOrder", method: "POST", headers: { Authorization: "Bearer tok", "Idempotency-Key": "check-1:att-1", "Content-Type": "application/json" } });
    expect(sent[1]).toMatchObject({ url: "https://API.inpos.example/api/getOrders?status=OPEN&matchId=m%201&pageNumber=1&pageSize=50", headers: { Authorization: "Bearer tok" } });
  });

  it("gives the reply's message, its detail or the fallback with the status, the parse label, and the network text", async () => {
    const cases: [{ status: number; text: string } | Error, string][] = [
      [{ status: 401, text: '{"message":"Şifre hatalı"}' }, "Şifre hatalı (HTTP 401)"],
      [{ status: 500, text: '{"message":5,"detail":"iç hata"}' }, "iç hata (HTTP 500)"],
      [{ status: 502, text: "" }, "inPOS login servisine ulaşılamadı. (HTTP 502)"],
      [{ status: 200, text: "<html>" }, "inPOS login yanıtı ayrıştırılamadı: "],
      [{ status: 200, text: "{}" }, "inPOS login yanıtında token bulunamadı."],
      [new TypeError("Failed to fetch"), "inPOS servisine ulaşılamadı: Failed to fetch"],
    ];
    for (const [reply, text] of cases) {
      const { transport } = fetchOf(() => reply);
      const failure = await transport.login(config.url, "e", "p").then(() => null, (e: unknown) => e as InfraError);
      expect(failure).toBeInstanceOf(InfraError);
      expect(failure!.message.startsWith(text), failure!.message).toBe(true);
    }
    const { transport } = fetchOf(() => ({ status: 200, text: '{"token":"t-1"}' }));
    expect(await transport.login(config.url, "e", "p")).toBe("t-1");
  });

  it("sends nothing to an address that is not one of the service's hosts over https", async () => {
    const refused: [string, RegExp][] = [
      ["https://collector.example", /izin verilen sunucu listesinde değil/],
      ["http://api.inpos.example", /https olmalı/],
      ["https://user:pw@api.inpos.example", /kimlik bilgisi/],
      ["https://api.inpos.example:8443", /standart dışı port/],
      ["https://127.0.0.1", /izin verilen sunucu/],
      ["not a url", /geçersiz/],
    ];
    for (const [url, text] of refused) {
      const { sent, transport } = fetchOf(() => ({ status: 200, text: '{"token":"t"}' }));
      await expect(transport.login(url, "e", "S3cr3t!")).rejects.toThrow(text);
      expect(sent).toEqual([]);
    }
    expect(checkServiceAddress("https://TEST-API.inpos.example:443/", HOSTS)).toBe("https://TEST-API.inpos.example:443");
  });
});

describe("inpos native transport", () => {
  it("passes the named arguments and reads a failed reply's status from its text", async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const transport = nativeInposTransport(async (_op, command, args) => {
      calls.push([command, args]);
      if (command === "inpos_get_order_by_id") throw new InfraError("unknown", "Sipariş yok (HTTP 404)");
      return command === "inpos_login" ? "tok" : { items: [], totalCount: 0, currentPage: 1, pageSize: 50, totalPages: 0 };
    });
    expect(await transport.login("u", "e", "p")).toBe("tok");
    await transport.getOrders("u", "t", { matchId: "m", pageNumber: 2 });
    expect(calls[1]).toEqual(["inpos_get_orders", { url: "u", token: "t", matchId: "m", pageNumber: 2 }]);
    const failure = await transport.getOrderById("u", "t", "o").catch((e: unknown) => e as InfraError);
    expect(failure).toMatchObject({ code: "not_found", status: 404 });
  });
});
