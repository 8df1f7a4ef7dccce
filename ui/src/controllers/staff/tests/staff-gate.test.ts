import { describe, expect, it } from "vitest";
import { GATE_TEXTS, LOGIN_TEXTS, PinGateUi, StaffLoginUi, UsersSettingsUi, lockedText, waitingText } from "..";
import { Observable } from "../../../shared/observable";
import type { SyncGate } from "../../../shared/sync-gate";
import { Authorization, DENIAL_TEXTS, StaffSession, type EntryCheck, type StaffAccount, type StaffGroup } from "../../../services/staff";
import { manualRuntime, virtualTimers } from "../../../testing/memory-gateway";

const cashierGroup: StaffGroup = { _id: "g1", name: "Kasiyer", status: 1, auth: { components: { store: true } } };
const managerGroup: StaffGroup = { _id: "g2", name: "Yönetici", status: 1, auth: { components: { settings: true }, payment: true } };
const users: StaffAccount[] = [
  { _id: "u1", name: "Kasiyer", role: "Kasiyer", role_id: "g1", pincode: "2468", status: 1 },
  { _id: "u2", name: "Müdür", role: "Yönetici", role_id: "g2", pincode: "1357", status: 1 },
];

function gate() {
  const rt = manualRuntime();
  const session = new StaffSession();
  const auth = new Authorization({ listUsers: async () => users, listGroups: async () => [cashierGroup, managerGroup] }, session);
  const context = { key: "masa-1" };
  const reported: string[] = [];
  const ui = new PinGateUi(auth, () => context.key, (m) => reported.push(m), rt.clock);
  return { rt, session, auth, ui, context, reported };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("pin gate", () => {
  it("a cashier's payment waits for a manager's PIN, runs once, and keeps the cashier signed in", async () => {
    const { auth, session, ui } = gate();
    await auth.signIn("2468");
    let ran = 0;
    const result = ui.requirePerm("payment", () => void ran++);
    await settle();
    expect(ui.open.get()).toBe(true);
    expect(await ui.requirePerm("payment", () => void ran++)).toEqual({ executed: false, message: GATE_TEXTS.otherPending });
    await ui.submitPin("2468");
    expect(ui.error.get()).toBe("Kasiyer kullanıcısının bu işlem için yetkisi yok.");
    await ui.submitPin("1357");
    expect(await result).toEqual({ executed: true });
    expect([ran, ui.open.get(), session.activeUser.get()?.name]).toEqual([1, false, "Kasiyer"]);
  });

  it("the fifth wrong PIN locks for 30 s and the sixth after the lock counts from one", async () => {
    const { rt, auth, ui } = gate();
    await auth.signIn("2468");
    void ui.requirePerm("payment", () => undefined);
    await settle();
    for (let i = 0; i < 5; i++) await ui.submitPin("0000");
    expect(ui.error.get()).toBe(lockedText(30));
    rt.advance(12_500);
    await ui.submitPin("1357");
    expect(ui.error.get()).toBe(lockedText(18));
    rt.advance(17_500);
    for (let i = 0; i < 4; i++) await ui.submitPin("0000");
    expect(ui.error.get()).toBe(DENIAL_TEXTS.invalid_pin);
  });

  it("a PIN arriving after the table changed runs nothing; a cancel resolves the request", async () => {
    const { auth, ui, context, reported } = gate();
    await auth.signIn("2468");
    let ran = 0;
    const moved = ui.requirePerm("payment", () => void ran++);
    await settle();
    context.key = "masa-2";
    await ui.submitPin("1357");
    expect(await moved).toEqual({ executed: false, message: DENIAL_TEXTS.context_changed });
    expect(reported).toEqual([DENIAL_TEXTS.context_changed]);
    const cancelled = ui.requirePerm("payment", () => void ran++);
    await settle();
    ui.cancelPin();
    expect(await cancelled).toEqual({ executed: false, message: GATE_TEXTS.cancelled });
    expect(ran).toBe(0);
  });
});

function login(entry: EntryCheck, role: string, gates: SyncGate[]) {
  const { rt, timers } = virtualTimers();
  const views: string[] = [];
  const notes: string[] = [];
  let signInResult = { ok: false as const, reason: "invalid_pin" as const };
  const ui = new StaffLoginUi({
    authorization: { checkEntry: async () => entry, signIn: async () => signInResult },
    session: { logout: () => undefined },
    provisioning: { createDefaultManager: async () => undefined },
    role: () => role,
    returning: () => false,
    firstSyncGate: async () => gates.shift() ?? { complete: true, block: null, detail: null },
    reattach: async () => undefined,
    setView: (v) => void views.push(v),
    notify: (t) => void notes.push(t),
    describe: String,
    warn: () => undefined,
    timers,
  });
  return { rt, ui, views, notes, setSignIn: (r: typeof signInResult) => (signInResult = r) };
}

describe("staff login", () => {
  it("an empty directory goes to manager set-up on the primary and waits on a satellite", async () => {
    const primary = login({ kind: "no_staff" }, "primary", []);
    await primary.ui.enter();
    expect([primary.ui.phase.get(), primary.ui.managerName.get()]).toEqual(["manager_setup", "Yönetici"]);
    const satellite = login({ kind: "no_staff" }, "secondary", []);
    await satellite.ui.enter();
    expect([satellite.ui.phase.get(), satellite.ui.message.get()]).toEqual(["waiting", LOGIN_TEXTS.noStaffOnPrimary]);
  });

  it("waits for the first sync, marks it stalled after 20 s, then opens for PINs", async () => {
    const busy: SyncGate = { complete: false, block: "remote-busy", detail: null };
    const l = login({ kind: "required" }, "primary", Array.from({ length: 8 }, () => busy));
    await l.ui.enter();
    expect(l.ui.message.get()).toBe(LOGIN_TEXTS.primaryRemoteBusy);
    for (let i = 0; i < 7; i++) {
      l.rt.advance(3_000);
      await settle();
    }
    expect([l.ui.stalled.get(), l.ui.message.get(), l.ui.canRetrySync]).toEqual([true, LOGIN_TEXTS.stalled, true]);
    l.rt.advance(3_000);
    await settle();
    expect(l.ui.phase.get()).toBe("ready");
  });

  it("five wrong PINs lock the pad for 30 s", async () => {
    const l = login({ kind: "required" }, "primary", []);
    await l.ui.enter();
    const type = async (pin: string) => {
      for (const d of pin) l.ui.press(d);
      await settle();
    };
    await type("1111");
    expect(l.ui.alert.get()).toBe(LOGIN_TEXTS.wrongPin);
    for (let i = 0; i < 4; i++) await type("1111");
    expect([l.ui.alert.get(), l.ui.locked.get()]).toEqual([LOGIN_TEXTS.locked, true]);
    l.ui.press("1");
    expect(l.ui.pin.get()).toBe("");
    l.rt.advance(30_000);
    l.setSignIn({ ok: true, name: "Ali" } as never);
    await type("2468");
    expect([l.views, l.notes]).toEqual([["dashboard"], ["Hoşgeldiniz Ali"]]);
  });

  it.each([
    ["local-failed", true, true, LOGIN_TEXTS.localFailed],
    ["remote-failed", true, false, LOGIN_TEXTS.primaryRemoteFailed],
    ["local-detached", true, true, LOGIN_TEXTS.satelliteDetached],
    ["local-busy", true, false, LOGIN_TEXTS.stalled],
    ["local-busy", false, true, LOGIN_TEXTS.satelliteSyncing],
    ["local-detached", false, false, LOGIN_TEXTS.primaryDetached],
    [null, false, false, LOGIN_TEXTS.primaryPreparing],
  ] as const)("waiting text for %s (stalled %s, satellite %s)", (block, stalled, satellite, text) => {
    expect(waitingText(block, stalled, satellite)).toBe(text);
  });
});

describe("users settings", () => {
  it("fills an account's role from its group, and notes success or the failure with its context", async () => {
    const notes: string[] = [];
    const added: unknown[] = [];
    const ui = new UsersSettingsUi({
      groups: new Observable<readonly StaffGroup[]>([managerGroup]),
      accounts: new Observable<readonly StaffAccount[]>([]),
      userGroups: { add: async () => "g", update: async () => undefined, remove: async () => Promise.reject(new Error("Bu grupta 2 kullanıcı var — önce taşıyın veya silin.")) },
      userAccounts: { add: async (a) => void added.push(a), update: async () => undefined, remove: async () => undefined },
      notify: (t) => void notes.push(t),
      describe: (e, context) => `${context}: ${(e as Error).message}`,
    });
    expect(await ui.addAccount({ name: "Ayşe", role_id: "g2", pincode: "9753" })).toBe(true);
    expect(await ui.addAccount({ name: "Can", role_id: "yok", pincode: "8642" })).toBe(true);
    expect(added).toEqual([{ name: "Ayşe", role_id: "g2", pincode: "9753", role: "Yönetici" }, { name: "Can", role_id: "yok", pincode: "8642", role: "" }]);
    expect(await ui.removeGroup("g2")).toBe(false);
    expect(notes).toEqual(["Kullanıcı eklendi: Ayşe.", "Kullanıcı eklendi: Can.", "Kullanıcı grubu silinemedi: Bu grupta 2 kullanıcı var — önce taşıyın veya silin."]);
  });
});
