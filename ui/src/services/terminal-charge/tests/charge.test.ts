import { describe, expect, it } from "vitest";
import { chargeRequest, ENABLED_SETTINGS, settleOnVirtualTime as runUntilSettled, terminalRig } from "../../../testing/terminal-fixtures";

const entry = async (rig: ReturnType<typeof terminalRig>, key = "check-1:att-1") =>
  (await rig.journal!.listPending("terminal-charge")).find((e) => e.idempotencyKey === key) ?? null;
const allEntries = async (rig: ReturnType<typeof terminalRig>) => {
  const docs = await (rig.journal as unknown as { db: { allDocs(o: object): Promise<{ rows: { doc: { status: string; idempotencyKey: string; payload: Record<string, unknown>; lastError?: string } }[] }> } }).db.allDocs({ include_docs: true });
  return docs.rows.map((r) => r.doc);
};

describe("terminal charge", () => {
  it("a charge for a day closed meanwhile is refused before the terminal is touched", async () => {
    const rig = terminalRig();
    rig.openDays.clear();
    expect(await rig.charge.charge(chargeRequest())).toEqual({ status: "error", reason: "business_day_closed" });
    expect(rig.fake.calls).toEqual([]);
    expect(await allEntries(rig)).toEqual([]);
  });

  it("writes the journal entry first under the shared lock and attaches the order id before polling", async () => {
    const rig = terminalRig();
    rig.fake.statusAt = (n) => (n < 2 ? "OPEN" : "APPROVED");
    const seen: unknown[] = [];
    const created: string[] = [];
    const charging = rig.charge.charge(chargeRequest(), (id) => {
      created.push(id);
      void entry(rig).then((e) => seen.push(e?.payload.orderId ?? "yok"));
    });
    const result = await runUntilSettled(rig.rt, charging);
    expect(result).toMatchObject({ status: "approved", orderId: "ord-1", proof: { terminalRef: "R-77" } });
    expect(created).toEqual(["ord-1"]);
    const e = await entry(rig);
    // approved, not yet on the check: the entry waits for the payment's write
    expect(e?.payload).toMatchObject({ checkId: "check-1", businessDayId: "bd-1", amountKurus: 28000, tableLabel: "Masa 7", orderId: "ord-1" });
    await rig.charge.recorded("check-1:att-1");
    expect(await entry(rig)).toBeNull();
    expect(rig.lock.holders()).toEqual({ shared: 0, exclusive: false, waiting: 0 });
  });

  it("asks the terminal for the order only once the entry is written, and for none when the write fails", async () => {
    const rig = terminalRig();
    const journal = rig.journal!;
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const record = journal.record.bind(journal);
    journal.record = async (...args) => (await gate, record(...args));
    const charging = rig.charge.charge(chargeRequest());
    for (let i = 0; i < 1_000 && rig.fake.calls.length === 0; i++) await new Promise((r) => setImmediate(r));
    for (let i = 0; i < 100; i++) await new Promise((r) => setImmediate(r));
    // the login may go out meanwhile; the order waits for the entry
    expect(rig.fake.calls.map((c) => c.op)).not.toContain("addOrder");
    release();
    expect(await runUntilSettled(rig.rt, charging)).toMatchObject({ status: "approved" });
    expect(rig.fake.calls.map((c) => c.op)).toEqual(["login", "addOrder"]);
    expect((await entry(rig))?.payload.orderId).toBe("ord-1");

    const failing = terminalRig();
    failing.journal!.record = async () => {
      throw new Error("disk dolu");
    };
    await expect(failing.charge.charge(chargeRequest())).rejects.toThrow("disk dolu");
    expect(failing.fake.count("addOrder")).toBe(0);
  });

  it("a time-out cancels the order; one closed on the terminal meanwhile is approved; an unsettled one stays pending", async () => {
    const cases: [string, (rig: ReturnType<typeof terminalRig>) => void, object, "resolved" | "pending"][] = [
      ["cancelled", () => undefined, { status: "timeout", reason: "pending_status", orderId: "ord-1" }, "resolved"],
      ["closed on the terminal", (rig) => {
        rig.fake.deleteFailure = new Error("silinemedi");
        const inner = rig.fake.statusAt;
        rig.fake.statusAt = (n) => (n > 30 ? "PROCESSED" : inner(n));
      }, { status: "approved", orderId: "ord-1", proof: { terminalRef: "R-77" } }, "pending"],
      ["unknown", (rig) => {
        rig.fake.deleteFailure = new Error("silinemedi");
      }, { status: "timeout", orderId: "ord-1" }, "pending"],
    ];
    for (const [name, setup, expected, state] of cases) {
      const rig = terminalRig();
      rig.fake.statusAt = () => "OPEN";
      setup(rig);
      const result = await runUntilSettled(rig.rt, rig.charge.charge(chargeRequest()));
      expect(result, name).toMatchObject(expected);
      expect(rig.fake.count("deleteOrder"), name).toBe(1);
      expect((await entry(rig)) === null ? "resolved" : "pending", name).toBe(state);
    }
  });

  it("resolves known results, keeps an aborted charge with an order, and fails a thrown one without an order", async () => {
    const rig = terminalRig();
    rig.fake.statusAt = (n) => (n === 0 ? "OPEN" : "DECLINED");
    expect(await runUntilSettled(rig.rt, rig.charge.charge(chargeRequest("a1")))).toMatchObject({ status: "declined" });
    expect(await entry(rig, "check-1:a1")).toBeNull();

    rig.fake.statusAt = () => "OPEN";
    const abort = new AbortController();
    const charging = rig.charge.charge(chargeRequest("a2"), () => abort.abort(), abort.signal);
    expect(await runUntilSettled(rig.rt, charging)).toEqual({ status: "error", reason: "aborted", orderId: "ord-2" });
    expect((await entry(rig, "check-1:a2"))?.payload.orderId).toBe("ord-2");

    rig.fake.login = async () => {
      throw new Error("unreachable");
    };
    rig.charge.setBeforeCharge(async () => {
      rig.fake.login = () => Promise.reject(new Error("giriş yok"));
    });
    expect(await rig.charge.charge(chargeRequest("a3"))).toEqual({ status: "error", reason: "giriş yok" });

    const throwing = terminalRig();
    throwing.driver.charge = async () => {
      throw new Error("programlama hatası");
    };
    await expect(throwing.charge.charge(chargeRequest("a4"))).rejects.toThrow("programlama hatası");
    expect((await allEntries(throwing)).map((d) => [d.status, d.lastError])).toEqual([["failed", "programlama hatası"]]);
  });

  it("a retry after a decline opens the entry again, so a card the retry takes is not left without one", async () => {
    const rig = terminalRig();
    rig.fake.statusAt = () => "DECLINED";
    expect(await runUntilSettled(rig.rt, rig.charge.charge(chargeRequest()))).toMatchObject({ status: "declined" });
    expect(await entry(rig)).toBeNull();
    rig.fake.statusAt = () => "APPROVED";
    expect(await runUntilSettled(rig.rt, rig.charge.charge(chargeRequest()))).toMatchObject({ status: "approved" });
    expect((await entry(rig))?.payload.orderId).toBe("ord-1");
  });

  it("refuses a charge the settings cannot carry with its reason", async () => {
    const devices = ENABLED_SETTINGS.devices;
    const cases: [Parameters<typeof terminalRig>[0], string][] = [
      [{ settings: null }, "inpos_disabled"],
      [{ settings: { ...ENABLED_SETTINGS, enabled: false } }, "inpos_disabled"],
      [{ password: null }, "inpos_credentials_missing"],
      [{ settings: { ...ENABLED_SETTINGS, devices: devices.map((d) => ({ ...d, isActive: false })) } }, "inpos_device_missing"],
      [{ settings: { ...ENABLED_SETTINGS, matchId: "", devices: devices.map((d) => ({ ...d, matchId: "" })) } }, "inpos_match_id_missing"],
    ];
    for (const [setup, reason] of cases) {
      const rig = terminalRig(setup);
      expect(await rig.charge.charge(chargeRequest()), reason).toEqual({ status: "error", reason });
      expect(rig.fake.count("addOrder")).toBe(0);
    }
    const alone = terminalRig({ journal: false });
    expect(await runUntilSettled(alone.rt, alone.charge.charge(chargeRequest()))).toMatchObject({ status: "approved" });
    expect(await alone.charge.cancel("ord-1")).toEqual({ status: "cancelled" });
    expect(await terminalRig({ password: null }).charge.cancel("ord-1")).toEqual({ status: "race_unknown", reason: "inpos_credentials_missing" });
  });
});
