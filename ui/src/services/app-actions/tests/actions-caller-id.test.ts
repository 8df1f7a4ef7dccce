import { describe, expect, it } from "vitest";
import { CallResolver, callNote, linkStatus, reducePhone, type CallEvent } from "..";

const call = (phoneNumber: string, extra: Partial<CallEvent> = {}): CallEvent => ({
  phoneNumber, deviceSerial: "CID-1", line: 1, dateTime: "2026-03-31T12:00:00", ...extra,
});

describe("caller ID", () => {
  it.each([
    ["0 (212) 555 12 34", "2125551234"],
    ["+90 212 555 1234", "2125551234"],
    ["5551234", "5551234"],
    ["555123", null],
    ["", null],
  ])("%s reduces to %s", (text, want) => {
    expect(reducePhone(text)).toBe(want);
  });

  it("matches the first customer by the last ten digits, notes a repeated event once, ignores short numbers", () => {
    const customers = [
      { name: "Ayşe", surname: "Kaya ", phone_number: "+90 212 555 1234" },
      { name: "Başka", surname: "", phone_number: "0212 555 12 34" },
    ];
    const r = new CallResolver(() => customers);
    const first = r.resolve(call("0 (212) 555 12 34"));
    expect(first?.customer).toBe(customers[0]);
    expect(callNote(first!)).toBe("Gelen çağrı: 2125551234 — Ayşe Kaya");
    expect(r.resolve(call("0 (212) 555 12 34"))).toBeNull();
    expect(r.resolve(call("0 (212) 555 12 34", { line: 2 }))).not.toBeNull();
    expect(r.resolve(call("555 123"))).toBeNull();
    const stranger = r.resolve(call("0532 000 00 00"))!;
    expect(callNote(stranger)).toBe("Gelen çağrı: 5320000000 — kayıtlı müşteri bulunamadı.");
  });

  it("the key keeps fields apart: serial and line run together differently are two events", () => {
    const r = new CallResolver(() => []);
    expect(r.resolve(call("5551234", { deviceSerial: "A1", line: "2" }))).not.toBeNull();
    expect(r.resolve(call("5551234", { deviceSerial: "A", line: "12" }))).not.toBeNull();
  });

  it.each([
    [{ supported: true, active: true }, { state: "active" }],
    [{ supported: true, active: false, reason: "cihaz yok" }, { state: "inactive", reason: "cihaz yok" }],
    [{ supported: false, active: false, reason: "web" }, { state: "unsupported", reason: "web" }],
  ])("link status %j → %j", (reply, want) => {
    expect(linkStatus(reply)).toEqual(want);
  });
});
