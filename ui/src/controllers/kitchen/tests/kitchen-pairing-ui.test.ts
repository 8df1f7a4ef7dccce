import { describe, expect, it } from "vitest";
import type { PairingAnswer } from "../../../services/kitchen-pairing";
import { Observable } from "../../../shared/observable";
import { KitchenPairingUi } from "../kitchen-pairing-ui";

const DISPLAY = { deviceId: "kds-1", name: "Izgara", createdAt: "2026-12-19T11:00:00Z" };

function harness(o: { satellite?: boolean; expiresInMs?: number; code?: PairingAnswer<{ code: string; expiresAt: string }>; revoke?: PairingAnswer<null> } = {}) {
  let now = Date.parse("2026-12-19T12:00:00Z");
  const notes: string[] = [];
  const calls: string[] = [];
  const reachable = new Observable(true);
  let listed = [DISPLAY];
  const ui = new KitchenPairingUi({
    pairing: {
      createPairingCode: async () => (calls.push("code"), o.code ?? { ok: true, value: { code: "482913", expiresAt: new Date(now + (o.expiresInMs ?? 2 * 3_600_000)).toISOString() } }),
      listDevices: async () => (calls.push("list"), { ok: true, value: listed }),
      revokeDevice: async (id) => {
        calls.push(`revoke ${id}`);
        const r = o.revoke ?? { ok: true, value: null };
        if (r.ok) listed = [];
        return r;
      },
    },
    kitchenWeb: "https://mutfak.example",
    isSatellite: () => o.satellite ?? false,
    upstreamReachable: reachable,
    nowMs: () => now,
    notify: (t) => notes.push(t),
  });
  return { ui, notes, calls, reachable, advance: (ms: number) => (now += ms) };
}

describe("cloud kitchen pairing", () => {
  it("a code whose expiry lies 2 hours ahead counts down from 10 minutes, then expires and a new one replaces the notice", async () => {
    const h = harness();
    await h.ui.generateCode();
    expect([h.ui.code.get()?.code, h.ui.remainingLabel]).toEqual(["482913", "10:00"]);
    h.advance(9 * 60_000 + 59_500);
    h.ui.tick();
    expect(h.ui.countdown).toBe("00:01");
    h.advance(500);
    h.ui.tick();
    expect([h.ui.code.get(), h.ui.codeExpired.get()]).toEqual([null, true]);
    await h.ui.generateCode();
    expect([h.ui.code.get()?.code, h.ui.codeExpired.get()]).toEqual(["482913", false]);
  });

  it("a code expiring sooner keeps its own expiry", async () => {
    const h = harness({ expiresInMs: 45_000 });
    await h.ui.generateCode();
    expect(h.ui.countdown).toBe("00:45");
  });

  it("a satellite asks nothing of the platform and says why", async () => {
    const h = harness({ satellite: true });
    h.ui.requestRevoke(DISPLAY);
    for (const act of [() => h.ui.generateCode(), () => h.ui.refresh(), () => h.ui.confirmRevoke()]) {
      h.ui.error.set(null);
      await act();
      expect(h.ui.error.get()).toBe("Mutfak ekranı eşleştirmesi yalnız ana kasada yapılır.");
    }
    expect(h.calls).toEqual([]);
  });

  it("offline, a code and a disconnection are refused before the platform is asked", async () => {
    const h = harness();
    h.reachable.set(false);
    await h.ui.generateCode();
    expect(h.ui.error.get()).toBe("Eşleştirme kodu üretilemedi: İnternet bağlantısı gerekir.");
    h.ui.requestRevoke(DISPLAY);
    await h.ui.confirmRevoke();
    expect([h.ui.error.get(), h.calls, h.ui.offline]).toEqual(["Bağlantı kesilemedi: İnternet bağlantısı gerekir.", [], true]);
  });

  it("the platform's refusal is shown after the action's words", async () => {
    const h = harness({ code: { ok: false, text: "Bu kasa mutfak ekranı eşleştiremez." }, revoke: { ok: false, text: "İnternet bağlantısı gerekir." } });
    await h.ui.generateCode();
    expect([h.ui.error.get(), h.ui.code.get(), h.ui.generating.get()]).toEqual(["Eşleştirme kodu üretilemedi: Bu kasa mutfak ekranı eşleştiremez.", null, false]);
    h.ui.requestRevoke(DISPLAY);
    await h.ui.confirmRevoke();
    expect([h.ui.error.get(), h.ui.pendingRevoke.get(), h.ui.revokingId.get()]).toEqual(["Bağlantı kesilemedi: İnternet bağlantısı gerekir.", DISPLAY, null]);
  });

  it("a disconnection names the display and lists the displays again", async () => {
    const h = harness();
    await h.ui.refresh();
    expect([h.ui.devices.get(), h.ui.devicesLoaded.get()]).toEqual([[DISPLAY], true]);
    h.ui.requestRevoke(DISPLAY);
    await h.ui.confirmRevoke();
    expect([h.notes, h.ui.devices.get(), h.ui.pendingRevoke.get()]).toEqual([['"Izgara" mutfak ekranının bağlantısı kesildi.'], [], null]);
    expect(h.calls).toEqual(["list", "revoke kds-1", "list"]);
  });
});
