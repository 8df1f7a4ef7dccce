import { describe, expect, it, vi } from "vitest";
import { ShellState } from "../../controllers/shell";
import type { OnboardingUi } from "../../controllers/onboarding";
import { appActions } from "../action-services";
import type { Composition } from "../composition-root";

function harness(o: { printers?: unknown[]; destroyFails?: boolean; firewall?: string } = {}) {
  const order: string[] = [];
  const step = (name: string, fail = false) => vi.fn(async () => {
    order.push(name);
    if (fail) throw new Error("disk dolu");
  });
  const services = {
    runtime: "web",
    bridge: { stopServices: step("stop"), resetAppData: step("reset-native"), lanFirewallStatus: async () => o.firewall ?? "ok", allowLanFirewall: async () => "allowed" },
    legacy: { destroyAll: step("destroy", o.destroyFails) },
    terminal: { forgetKnown: step("forget-hub") },
    deviceRole: { clear: step("clear-role") },
    printerAdmin: { listSaved: async () => o.printers ?? [] },
    receiptPrinting: { printCheck: step("print"), reconcilePendingPrints: async () => 0 },
    updateUi: { checkForUpdate: async () => undefined },
    callerId: { subscribe: () => () => undefined, start: async () => ({ state: "unsupported", reason: "" }) },
  };
  const reload = vi.fn();
  const composition = { services, reload, timers: { nowMs: () => 0, after: (fn: () => void) => (fn(), () => undefined), every: () => () => undefined } } as unknown as Composition;
  const shell = new ShellState();
  const onboardingUi = { forgetSession: vi.fn(), showRoleSelect: vi.fn(() => shell.setViewState("select")), loadPlatform: async () => undefined, restoreSession: async () => undefined } as unknown as OnboardingUi;
  const actions = appActions({ composition, shell, onboardingUi, tableName: (id) => (id === "t1" ? "Masa 1" : null) });
  const confirm = async () => {
    const c = shell.pendingConfirm.get();
    shell.pendingConfirm.set(null);
    c?.onConfirm();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { actions, shell, order, reload, confirm };
}

describe("the application actions", () => {
  it("a device reset asks first, then drops the session, stops, wipes, forgets the hub and role, and reloads", async () => {
    const h = harness();
    h.shell.session.set({ role: "primary", nodeInfo: null, upstream: null, baseUrl: "x", pairingKey: "k" });
    h.actions.resetApp();
    expect(h.shell.pendingConfirm.get()?.title).toBe("Bu cihazı sıfırlamak istediğinize emin misiniz?");
    expect(h.shell.pendingConfirm.get()?.message.split("\n").every((l) => l.startsWith("• "))).toBe(true);
    expect(h.order).toEqual([]);
    await h.confirm();
    expect(h.shell.session.get()).toBeNull();
    expect(h.order).toEqual(["stop", "destroy", "reset-native", "forget-hub", "clear-role"]);
    expect(h.reload).toHaveBeenCalledOnce();
  });

  it("a reset that fails half-way says so and does not reload", async () => {
    const h = harness({ destroyFails: true });
    h.actions.resetApp();
    await h.confirm();
    expect(h.shell.errorBanner.get()).toMatch(/^Sıfırlama tamamlanamadı: /);
    expect(h.reload).not.toHaveBeenCalled();
  });

  it("changing the role keeps the data and opens the role choice", async () => {
    const h = harness();
    h.actions.changeRole();
    expect(h.shell.pendingConfirm.get()?.danger).toBe(false);
    await h.confirm();
    expect(h.order).toEqual(["stop", "clear-role"]);
    expect(h.shell.viewState.get()).toBe("select");
  });

  it.each([
    [{ tableId: "t9", checkNo: "5" }, [{ name: "Kasa" }], "Adisyon yazdırılamadı: masa bulunamadı."],
    [{ tableId: "t1", checkNo: "5" }, [], "Adisyon yazdırılamadı: kayıtlı yazıcı yok."],
  ])("printing a check refuses without its table or a printer (%j)", async (projection, printers, text) => {
    const h = harness({ printers });
    await h.actions.printCheck(projection as never);
    expect(h.shell.lastActionNote.get()).toBe(text);
    expect(h.order).not.toContain("print");
  });
});
