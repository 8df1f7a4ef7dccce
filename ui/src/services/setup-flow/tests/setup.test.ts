import { describe, expect, it } from "vitest";
import {
  SETUP_STATES,
  SetupFlow,
  takeWipedNotice,
  leaveWipedNotice,
  TRANSITIONS,
  UNDEFINED_TRANSITION_CONTEXT,
  type SetupScreen,
  type SetupState,
} from "..";

// Next state per starting state, in the order unregistered, revoked, role-select, primary, satellite, web;
// a trailing "!" marks a pair the table does not define (the event's first row applies, and it is logged).
const U = "unregistered", R = "revoked", S = "role-select", P = "primary", T = "satellite", W = "web";
const EXPECTED: Record<string, string[]> = {
  "device-adopted": [S, S, S, S, S, S],
  "device-rejected": [R, R, R, R, R, R],
  "primary-device-rejected": [R + "!", R, R, R, R + "!", R + "!"],
  "tenant-wiped": [U, U, U, U, U, U],
  "no-saved-role": [S + "!", S + "!", S, S + "!", S + "!", S + "!"],
  "saved-primary-failed": [S + "!", S + "!", S, S, S + "!", S + "!"],
  "back-to-select": [S + "!", S + "!", S + "!", S + "!", S, S + "!"],
  "web-session": [W + "!", W + "!", W, W + "!", W + "!", W + "!"],
  "primary-without-device": [U, U, U, U, U, U + "!"],
  "primary-started": [P + "!", P + "!", P, P, P + "!", P + "!"],
  "takeover-required": [U + "!", R + "!", S, P + "!", T, W + "!"],
  "takeover-accepted": [P, P, P, P, P, P + "!"],
  "not-main": [T + "!", T + "!", T, T, T + "!", T + "!"],
  "not-main-web": [U + "!", U + "!", U, U + "!", U + "!", U],
  "superseded-at-start": [T + "!", T + "!", T, T + "!", T + "!", T + "!"],
  superseded: [T + "!", T + "!", T + "!", T, T + "!", T + "!"],
  "restore-satellite": [T, T + "!", T + "!", T + "!", T + "!", T + "!"],
  "choose-satellite": [T, T, T, T, T, T + "!"],
  "satellite-registered": [T, T, T, T, T, T + "!"],
  paired: [T + "!", T + "!", T + "!", T + "!", T, T + "!"],
  "paired-new-hub": [T + "!", T + "!", T + "!", T + "!", T, T + "!"],
  "reset-deferred": [T + "!", T + "!", T + "!", T + "!", T, T + "!"],
  "pair-refused": [U + "!", R + "!", S + "!", P + "!", T, W + "!"],
  "not-registered": [U + "!", R + "!", S + "!", P + "!", T, W + "!"],
};

// Screen effect and remembered role of the row each pair resolves to.
const EFFECTS: Record<string, [string, string]> = {
  "device-adopted": ["", ""], "primary-device-rejected": ["", ""], "tenant-wiped": ["reload", ""],
  "no-saved-role": ["show", ""], "saved-primary-failed": ["show", ""], "back-to-select": ["show", ""],
  "web-session": ["", ""], "primary-without-device": ["show", ""], "primary-started": ["", "primary"],
  "takeover-required": ["", ""], "takeover-accepted": ["", "primary"], "not-main": ["show", "secondary"],
  "not-main-web": ["show", ""], "superseded-at-start": ["show", "secondary"], superseded: ["show", "secondary"],
  "restore-satellite": ["show", ""], "choose-satellite": ["show", ""], "satellite-registered": ["show", ""],
  paired: ["", "secondary"], "paired-new-hub": ["reload", "secondary"], "reset-deferred": ["show", ""],
  "pair-refused": ["", ""], "not-registered": ["", ""],
};

function harness(start: SetupState, failSave = false) {
  const saved: unknown[] = [];
  const shown: SetupScreen[] = [];
  const warnings: [string, unknown][] = [];
  let reloads = 0;
  const flow = new SetupFlow({
    saveRole: async (role) => {
      if (failSave) throw new Error("disk dolu");
      saved.push(role);
    },
    reload: () => void reloads++,
    showScreen: (s) => void shown.push(s),
    log: { warn: (c, d) => void warnings.push([c, d]) },
  });
  // Walk to the starting state through events the table defines from `unregistered`.
  const path: Record<SetupState, string[]> = {
    unregistered: [], revoked: ["device-rejected"], "role-select": ["device-adopted"],
    primary: ["device-adopted", "primary-started"], satellite: ["choose-satellite"], web: ["device-adopted", "web-session"],
  };
  return {
    flow, saved, shown, warnings, reloads: () => reloads,
    async ready() {
      for (const e of path[start]) await flow.transition(e);
      saved.length = 0; shown.length = 0; warnings.length = 0; reloads = 0;
    },
  };
}

describe("the setup table decides every state × event pair", () => {
  it("covers exactly the table's events", () => {
    expect(new Set(TRANSITIONS.map((t) => t.event))).toEqual(new Set(Object.keys(EXPECTED)));
  });

  const cases = Object.entries(EXPECTED).flatMap(([event, row]) =>
    SETUP_STATES.map((state, i) => ({ event, state, expected: row[i] as string })),
  );
  it.each(cases)("$state × $event → $expected", async ({ event, state, expected }) => {
    const h = harness(state);
    await h.ready();
    const undefinedPair = expected.endsWith("!");
    const next = expected.replace("!", "");
    const resolved = await h.flow.transition(event);
    expect(h.flow.state).toBe(next);
    expect(resolved.defined).toBe(!undefinedPair);
    expect(h.warnings).toEqual(undefinedPair ? [[UNDEFINED_TRANSITION_CONTEXT, `${state} × ${event}`]] : []);
    const [screen, remember] =
      event === "device-rejected" ? (state === "unregistered" ? ["", ""] : ["show", ""]) : EFFECTS[event]!;
    expect(h.reloads()).toBe(screen === "reload" ? 1 : 0);
    const screenOf: Record<string, SetupScreen> = { [U]: "auth", [R]: "auth", [S]: "select", [T]: "discover", [P]: null, [W]: null };
    expect(h.shown).toEqual(screen === "show" ? [screenOf[next]] : []);
    expect(h.saved).toEqual(
      remember === "primary" ? [{ role: "primary", exposeLan: true }] : remember === "secondary" ? [{ role: "secondary" }] : [],
    );
  });
});

describe("setup events the table does not hold, and roles that cannot be saved", () => {
  it("an event missing from the table fails with its text and keeps the state", async () => {
    const h = harness("role-select");
    await h.ready();
    await expect(h.flow.transition("became-a-toaster")).rejects.toThrow("Kurulum olayı tabloda yok: became-a-toaster");
    expect(h.flow.state).toBe("role-select");
  });

  it("a primary started without the LAN remembers exposeLan false", async () => {
    const h = harness("role-select");
    await h.ready();
    await h.flow.transition("primary-started", { exposeLan: false });
    expect(h.saved).toEqual([{ role: "primary", exposeLan: false }]);
  });

  it("a role that cannot be saved is logged and the state still changes", async () => {
    const h = harness("satellite", true);
    await h.ready();
    await h.flow.transition("paired");
    expect(h.flow.state).toBe("satellite");
    expect(h.warnings.map(([c]) => c)).toEqual(["Terminal rolü kaydedilemedi"]);
  });
});

describe("the notice after a tenant wipe survives exactly one reload", () => {
  it("is read once and then gone", () => {
    const m = new Map<string, string>();
    const storage = { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
    expect(takeWipedNotice(storage)).toBeNull();
    leaveWipedNotice(storage);
    expect(takeWipedNotice(storage)).toContain("Önceki işletmenin yerel verileri");
    expect(takeWipedNotice(storage)).toBeNull();
  });
});
