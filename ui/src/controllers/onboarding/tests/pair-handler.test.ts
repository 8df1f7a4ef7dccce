import { describe, expect, it } from "vitest";
import { SETUP_TEXTS, SetupFlow, WIPED_NOTICE_KEY } from "../../../services/setup-flow";
import type { PairOutcome } from "../../../services/terminal";
import { handlePair, type PairFields, type PairHandlerPorts } from "..";

const OK: Extract<PairOutcome, { ok: true }> = {
  ok: true, baseUrl: "http://198.18.0.2:5984", pairingKey: "pk", tenantId: "loc-1", organizationId: "org-1",
  resetLocalData: false, formerPrimary: false, forceHubReset: false,
};
const REPORT = { checks: [{ checkId: "c", label: "Bahçe 1", eventCount: 1, paymentKurus: 0 }], dayEventCount: 0, cashboxCount: 0, paymentKurus: 0 };

async function harness(o: { outcome: PairOutcome | Error; tenant?: { storeId: string; storeName: string } | null; verdictOk?: boolean; discardConfirmed?: boolean; window?: boolean; bind?: "kept" | "wiped" }) {
  const calls: string[] = [];
  let reloads = 0;
  const flow = new SetupFlow({ saveRole: async (r) => void calls.push(`save ${r.role}`), reload: () => void reloads++, showScreen: () => undefined, log: { warn: () => undefined } });
  await flow.transition("choose-satellite");
  const fields: PairFields = { pairError: "eski", resetBlocked: false, resetReport: null, satelliteNotRegistered: true, takeoverRequired: true };
  const session = new Map<string, string>();
  const ports: PairHandlerPorts = {
    flow, fields,
    tenantSession: () => (o.tenant === undefined ? { storeId: "loc-1", storeName: "Merkez Lokanta" } : o.tenant),
    pair: async (expected) => {
      calls.push(`pair ${expected}`);
      if (o.outcome instanceof Error) throw o.outcome;
      return o.outcome;
    },
    bindLocalData: async (t) => (calls.push(`bind ${t}`), o.bind ?? "kept"),
    setDataTenant: (t) => void calls.push(`tenant ${t}`),
    prepareReset: async (x) => (calls.push(`guard ${x.formerPrimary}`), o.verdictOk === false ? { ok: false, reason: "gönderilmemiş", report: REPORT } : { ok: true }),
    takeDiscardConfirmed: () => o.discardConfirmed ?? false,
    stopTerminal: async () => void calls.push("stop"),
    destroyLocalData: async () => void calls.push("destroy"),
    resetAppData: async (x) => void calls.push(`reset quarantine=${x.quarantine}`),
    completeLocalReset: async (h, x) => void calls.push(`hub ${h.generation} force=${x.force}`),
    rememberNode: () => void calls.push("remember node"),
    establishSession: async () => void calls.push("establish"),
    withinRegistrationWindow: () => o.window ?? false,
    retryDiscoveryLater: (ms) => void calls.push(`retry ${ms}`),
    session: { getItem: (k) => session.get(k) ?? null, setItem: (k, v) => void session.set(k, v), removeItem: (k) => void session.delete(k) },
    warn: () => undefined,
  };
  await handlePair(ports);
  return { flow, fields, calls, reloads: () => reloads, session };
}

describe("acting on a pairing", () => {
  it("the hub its data came from: remembered, paired, no data touched", async () => {
    const t = await harness({ outcome: OK });
    expect(t.calls).toEqual(["pair loc-1", "remember node", "save secondary", "establish"]);
    expect(t.fields.pairError).toBe("");
  });

  it("a primary of another tenant is refused and no local data changes", async () => {
    const t = await harness({ outcome: { ...OK, tenantId: "loc-9", resetLocalData: true } });
    expect(t.calls).toEqual(["pair loc-1"]);
    expect(t.fields.pairError).toContain('Bu cihaz "Merkez Lokanta" işletmesine kayıtlı');
    expect(t.flow.state).toBe("satellite");
  });

  it("a new hub with unsent records stops at the deferred reset with the report", async () => {
    const t = await harness({ outcome: { ...OK, resetLocalData: true, formerPrimary: true, hub: { generation: 5, deviceId: "t-n" } }, verdictOk: false });
    expect(t.calls).toEqual(["pair loc-1", "guard true", "stop"]);
    expect([t.fields.resetBlocked, t.fields.resetReport, t.fields.pairError, t.reloads()]).toEqual([true, REPORT, "gönderilmemiş", 0]);
  });

  it("a new hub after the manager's discard wipes, quarantines a former primary's data, completes the hub reset and reloads", async () => {
    const t = await harness({ outcome: { ...OK, resetLocalData: true, formerPrimary: true, hub: { generation: 5, deviceId: "t-n" }, forceHubReset: true }, discardConfirmed: true });
    expect(t.calls).toEqual(["pair loc-1", "stop", "destroy", "reset quarantine=true", "hub 5 force=true", "save secondary"]);
    expect(t.reloads()).toBe(1);
  });

  it("without a tenant session the primary's tenant is bound; another tenant's data wiped leaves the notice and reloads", async () => {
    const t = await harness({ outcome: OK, tenant: null, bind: "wiped" });
    expect(t.session.get(WIPED_NOTICE_KEY)).toBe("1");
    expect([t.flow.state, t.reloads()]).toEqual(["unregistered", 1]);
  });

  it.each([
    ["not registered, just registered: the propagation text and a retry", { ok: false, reason: "kayıtsız", notRegistered: true } as PairOutcome, true, SETUP_TEXTS.satelliteRegistered, ["pair loc-1", "retry 10000"]],
    ["not registered", { ok: false, reason: "kayıtsız", notRegistered: true } as PairOutcome, false, "kayıtsız", ["pair loc-1"]],
    ["a refusal with a user message", { ok: false, reason: "x", userMessage: "Kullanıcıya" } as PairOutcome, false, "Kullanıcıya", ["pair loc-1"]],
    ["a reason naming the way out passes through", { ok: false, reason: "Ana kasada AYARLAR → TERMINALLER bakın", code: "pairing_rejected" } as PairOutcome, false, "Ana kasada AYARLAR → TERMINALLER bakın", ["pair loc-1"]],
    ["an exception", new Error("ağ yok"), false, "ağ yok", ["pair loc-1"]],
  ])("%s", async (_n, outcome, window, text, calls) => {
    const t = await harness({ outcome, window });
    expect([t.fields.pairError, t.calls, t.flow.state]).toEqual([text, calls, "satellite"]);
  });
});
