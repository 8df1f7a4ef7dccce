import { describe, expect, it } from "vitest";
import { SETUP_TEXTS, SetupFlow, WIPED_NOTICE_KEY } from "../../../services/setup-flow";
import { restoreSession, type HandoffReturn, type RestorePorts, type StoredEnrolment } from "..";

class SwitchRefused extends Error {}

function harness(o: { desktop?: boolean; handoff?: HandoffReturn; role?: "primary" | "secondary" | null; enrolment?: StoredEnrolment<string> | Error; wiped?: boolean }) {
  const calls: string[] = [];
  const errors: string[] = [];
  const notices: string[] = [];
  const session = new Map<string, string>(o.wiped ? [[WIPED_NOTICE_KEY, "1"]] : []);
  const flow = new SetupFlow({ saveRole: async () => undefined, reload: () => undefined, showScreen: () => undefined, log: { warn: () => undefined } });
  const p: RestorePorts<string> = {
    flow,
    desktop: o.desktop ?? true,
    session: { getItem: (k) => session.get(k) ?? null, setItem: (k, v) => void session.set(k, v), removeItem: (k) => void session.delete(k) },
    forgetLegacySession: async () => undefined,
    listenForHandoffs: () => void calls.push("listen"),
    takeHandoffReturn: async () => o.handoff ?? { kind: "none" },
    registerSatellite: async () => void calls.push("register satellite"),
    enrol: async (r) => void calls.push(`enrol takeover=${r.takeover}`),
    storedRole: async () => o.role ?? null,
    startDiscovery: async () => void calls.push("discover"),
    enrolment: async () => {
      calls.push("enrolment");
      if (o.enrolment instanceof Error) throw o.enrolment;
      return o.enrolment ?? { state: "none" };
    },
    adopt: async (d) => void calls.push(`adopt ${d}`),
    setDeviceRejected: () => void calls.push("rejected"),
    setAuthError: (t) => void errors.push(t),
    notice: (t) => void notices.push(t),
    isTenantSwitchRefused: (e) => e instanceof SwitchRefused,
    warn: (c) => void calls.push(`warn ${c}`),
  };
  return { p, flow, calls, errors, notices, session };
}

describe("the start-up restore", () => {
  it("a stored secondary goes straight to discovery without asking the platform", async () => {
    const t = harness({ role: "secondary" });
    await restoreSession(t.p);
    expect(t.calls).toEqual(["listen", "discover"]);
    expect(t.flow.state).toBe("satellite");
  });

  it.each<[string, HandoffReturn, string[], string[]]>([
    ["an enrolment return enrols with its takeover flag", { kind: "enrol", code: "c", codeVerifier: "v", takeover: true }, ["listen", "enrol takeover=true"], []],
    ["a satellite return registers", { kind: "satellite", code: "c", codeVerifier: "v" }, ["listen", "register satellite"], []],
    ["an error return shows its message", { kind: "error", message: "İptal edildi" }, ["listen"], ["İptal edildi"]],
  ])("%s and ends the restore", async (_n, handoff, calls, errors) => {
    const t = harness({ handoff, role: "secondary" });
    await restoreSession(t.p);
    expect([t.calls, t.errors]).toEqual([calls, errors]);
  });

  it("an active enrolment adopts with a background refresh; a rejected one falls to revoked", async () => {
    const active = harness({ enrolment: { state: "active", device: "dev-1" } });
    await restoreSession(active.p);
    expect(active.calls).toEqual(["listen", "enrolment", "adopt dev-1"]);
    const rejected = harness({ enrolment: { state: "rejected", message: "Cihaz iptal edildi." }, desktop: false });
    await restoreSession(rejected.p);
    expect([rejected.flow.state, rejected.errors, rejected.calls]).toEqual(["revoked", ["Cihaz iptal edildi."], ["enrolment", "rejected"]]);
  });

  it("a refused tenant switch shows its text; other failures are only logged; the wiped notice shows once", async () => {
    const refused = harness({ enrolment: new SwitchRefused("önceki işletmenin verisi silinemedi"), wiped: true });
    await restoreSession(refused.p);
    expect([refused.errors, refused.notices, refused.session.size]).toEqual([["önceki işletmenin verisi silinemedi"], [SETUP_TEXTS.afterWipe], 0]);
    const broken = harness({ enrolment: new Error("disk") });
    await restoreSession(broken.p);
    expect([broken.errors, broken.calls.at(-1)]).toEqual([[], "warn Cihaz oturumu geri yüklenemedi:"]);
  });
});
