import { describe, expect, it } from "vitest";
import { activateCard, activatesCard, homeCards, loginKeyAction, loginLayout, type KeyInput } from "..";
import { StaffLoginUi } from "../../staff";
import type { SyncGate } from "../../../shared/sync-gate";
import { virtualTimers } from "../../../testing/memory-gateway";

/** The real staff-login controller, its entry check answering as a test scripts it. */
function login(gate: SyncGate) {
  const { timers } = virtualTimers();
  return new StaffLoginUi({
    authorization: { checkEntry: async () => ({ kind: "required" }), signIn: async () => ({ ok: false, reason: "invalid_pin" }) },
    session: { logout: () => undefined },
    provisioning: { createDefaultManager: async () => undefined },
    role: () => "primary",
    returning: () => false,
    firstSyncGate: async () => gate,
    reattach: async () => undefined,
    setView: () => undefined,
    notify: () => undefined,
    describe: String,
    warn: () => undefined,
    timers,
  });
}

function typeKeys(ui: StaffLoginUi, keys: KeyInput[]): void {
  for (const k of keys) {
    const a = loginKeyAction(ui.phase.get(), k);
    if (a?.kind === "press") ui.press(a.digit);
    else if (a?.kind === "clear") ui.clear();
  }
}

const digits = (s: string, mods: Partial<KeyInput> = {}): KeyInput[] => [...s].map((key) => ({ key, ...mods }));

describe("the login keyboard", () => {
  it("1, 2, 3 while waiting change nothing; in ready they fill three places", async () => {
    const waiting = login({ complete: false, block: "remote-busy", detail: null });
    await waiting.enter();
    expect(waiting.phase.get()).toBe("waiting");
    typeKeys(waiting, digits("123"));
    expect(waiting.pin.get()).toBe("");

    const ready = login({ complete: true, block: null, detail: null });
    await ready.enter();
    expect(ready.phase.get()).toBe("ready");
    typeKeys(ready, digits("123"));
    expect(ready.pin.get()).toBe("123");
    typeKeys(ready, [{ key: "Backspace" }]);
    expect(ready.pin.get()).toBe("");
  });

  it.each([{ ctrlKey: true }, { metaKey: true }, { altKey: true }])("digits with %o do nothing", async (mods) => {
    const ready = login({ complete: true, block: null, detail: null });
    await ready.enter();
    typeKeys(ready, digits("12", mods));
    expect(ready.pin.get()).toBe("");
  });

  it("the manager form takes its own keys", () => {
    expect(loginKeyAction("manager_setup", { key: "1" })).toBeNull();
    expect(loginKeyAction("ready", { key: "Delete" })).toEqual({ kind: "clear" });
    expect(loginKeyAction("ready", { key: "a" })).toBeNull();
  });
});

describe("the login layout", () => {
  it.each([
    ["checking", "", { mode: "logo", alert: null, digitsEnabled: false, retryLink: false }],
    ["waiting", "Veriler hazırlanıyor", { mode: "pad", alert: { text: "Veriler hazırlanıyor", tone: "info" }, digitsEnabled: false }],
    ["ready", "Hatalı PIN", { mode: "pad", alert: { text: "Hatalı PIN", tone: "danger" }, digitsEnabled: true }],
    ["unavailable", "", { mode: "pad", retryLink: true, digitsEnabled: false }],
    ["manager_setup", "", { mode: "manager", bodyClass: false }],
  ] as const)("%s", (phase, alert, expected) => expect(loginLayout(phase, alert)).toMatchObject(expected));

  // The controller's reason for a shut pad is shown; a passing alert goes first; a ready pad shows no old reason.
  it.each([
    ["waiting", "", "Ana terminalle ilk senkronizasyon sürüyor…", { text: "Ana terminalle ilk senkronizasyon sürüyor…", tone: "info" }],
    ["unavailable", "", "Personel yetkileri okunamadı", { text: "Personel yetkileri okunamadı", tone: "danger" }],
    ["waiting", "Hatalı PIN", "Veriler hazırlanıyor", { text: "Hatalı PIN", tone: "info" }],
    ["ready", "", "Ana terminalle ilk senkronizasyon sürüyor…", null],
  ] as const)("%s with a message", (phase, alert, message, shown) => expect(loginLayout(phase, alert, message).alert).toEqual(shown));
});

describe("the home screen", () => {
  it("a primary has five cards, a satellite three, each plus Çıkış with a logout", () => {
    expect(homeCards(false, false).map((c) => [c.label, c.target, c.colour, c.accessKey])).toEqual([
      ["Satış", "dashboard", "red", "store"],
      ["Kasa", "cashbox", "green", "cashbox"],
      ["Gün Sonu", "end-day", "amber", "endoftheday"],
      ["Raporlar", "reports", "light-blue", "reports"],
      ["Ayarlar", "settings", "blue", "settings"],
    ]);
    expect(homeCards(true, true).map((c) => c.label)).toEqual(["Satış", "Kasa", "Ayarlar", "Çıkış"]);
  });

  it("a card navigates to its target, Çıkış logs out; Enter and Space activate", () => {
    const seen: string[] = [];
    const cb = { onNavigate: (t: string) => void seen.push(t), onLogout: () => void seen.push("logout") };
    for (const c of homeCards(true, true)) activateCard(c, cb);
    expect(seen).toEqual(["dashboard", "cashbox", "settings", "logout"]);
    expect(["Enter", " ", "a", "Tab"].map(activatesCard)).toEqual([true, true, false, false]);
  });
});
