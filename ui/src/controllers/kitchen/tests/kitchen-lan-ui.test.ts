import { describe, expect, it } from "vitest";
import { KitchenLanUi, countdownText, type KitchenLanDeps } from "../kitchen-lan-ui";

function harness(o: { primary?: boolean; expiresInMs?: number; hub?: boolean } = {}) {
  let now = Date.parse("2026-12-19T12:00:00Z");
  const notes: string[] = [];
  const revoked: string[] = [];
  const made: [string, number][] = [];
  const d: KitchenLanDeps = {
    hub: () =>
      o.hub === false
        ? null
        : {
            createKitchenLanCode: async () => ({ code: "ABCD-2345", expiresAt: new Date(now + (o.expiresInMs ?? 2 * 3_600_000)).toISOString() }),
            listKitchenLanDevices: async () => [{ deviceId: "k1", name: "Mutfak Ekranı", pairedAt: 1, lastSeen: 2 }],
            revokeKitchenLanDevice: async (id) => (revoked.push(id), true),
          },
    isPrimary: () => o.primary ?? true,
    lanAddress: () => ({ ip: "198.18.0.1", port: 5984 }),
    nowMs: () => now,
    notify: (t) => notes.push(t),
    qrImage: async (text, width) => (made.push([text, width]), `data:image/png;base64,${text.length}`),
  };
  return { ui: new KitchenLanUi(d), notes, revoked, made, advance: (ms: number) => (now += ms) };
}

describe("kitchen displays on the LAN", () => {
  it("a code whose expiry lies 2 hours ahead counts down from 10 minutes and then expires", async () => {
    const h = harness();
    await h.ui.generateCode();
    expect([h.ui.countdown, h.ui.pairingLink]).toEqual(["10:00", "http://198.18.0.1:5984/kitchen/#kod=ABCD-2345"]);
    h.advance(9 * 60_000 + 59_000);
    h.ui.tick();
    expect(h.ui.countdown).toBe("00:01");
    h.advance(1_000);
    h.ui.tick();
    expect([h.ui.code.get(), h.ui.codeExpired.get(), h.ui.qrTarget]).toEqual([null, true, "http://198.18.0.1:5984/kitchen/"]);
  });

  it("a code expiring sooner keeps its own expiry", async () => {
    const h = harness({ expiresInMs: 90_000 });
    await h.ui.generateCode();
    expect(h.ui.countdown).toBe("01:30");
    expect(countdownText(605)).toBe("10:05");
  });

  it("refuses on a satellite, names an unreachable hub, and revokes with the display's name", async () => {
    const sat = harness({ primary: false });
    await sat.ui.generateCode();
    expect(sat.notes).toEqual(["Yerel ağ mutfak ekranı yalnız ana kasadan sunulur."]);
    const down = harness({ hub: false });
    await down.ui.generateCode();
    expect(down.ui.error.get()).toBe("Eşleştirme kodu üretilemedi: Kasanın yerel ağ sunucusuna ulaşılamadı.");
    const h = harness();
    await h.ui.refresh();
    h.ui.requestRevoke(h.ui.devices.get()[0]!);
    await h.ui.confirmRevoke();
    expect([h.revoked, h.notes]).toEqual([["k1"], ['"Mutfak Ekranı" mutfak ekranının yerel ağ bağlantısı kesildi.']]);
  });

  it("draws the QR image of the link while a code lives, else of the address, and only when that changed", async () => {
    const h = harness();
    await h.ui.renderQr();
    await h.ui.renderQr();
    await h.ui.generateCode();
    await h.ui.renderQr();
    h.advance(10 * 60_000);
    h.ui.tick();
    await h.ui.renderQr();
    expect(h.made).toEqual([
      ["http://198.18.0.1:5984/kitchen/", 320],
      ["http://198.18.0.1:5984/kitchen/#kod=ABCD-2345", 320],
      ["http://198.18.0.1:5984/kitchen/", 320],
    ]);
    expect(h.ui.qrDataUrl.get()).toBe("data:image/png;base64,31");
  });
});
