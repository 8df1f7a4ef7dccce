import { describe, expect, it } from "vitest";
import { SETUP_TEXTS, SetupFlow } from "../../../services/setup-flow";
import { Demotion, enrolInput, openWebSession, type DemotionPorts } from "..";

async function flowAt(events: string[]) {
  const saved: unknown[] = [];
  const flow = new SetupFlow({ saveRole: async (r) => void saved.push(r), reload: () => undefined, showScreen: () => undefined, log: { warn: () => undefined } });
  for (const e of events) await flow.transition(e);
  saved.length = 0;
  return { flow, saved };
}

describe("enrolment", () => {
  it("a takeover enrolment carries the known hub generation; a plain one does not", () => {
    const known = { generation: 4, deviceId: "t-old" };
    expect(enrolInput({ code: "AB-12", name: "Kasa 1", platform: "linux", takeover: true, known })).toEqual({ code: "AB-12", name: "Kasa 1", platform: "linux", appVersion: "0.1.19", minGeneration: 4 });
    expect(enrolInput({ code: "AB-12", name: "Kasa 1", platform: "linux", takeover: false, known, codeVerifier: "v" })).not.toHaveProperty("minGeneration");
    expect(enrolInput({ code: "AB-12", name: "Kasa 1", platform: "linux", takeover: true, known: null })).not.toHaveProperty("minGeneration");
  });
});

describe("the browser's web session", () => {
  function web(isMain: boolean, target: string | null) {
    const out = { errors: [] as string[], banners: [] as string[], calls: [] as string[] };
    return {
      out,
      ports: (flow: SetupFlow) => ({
        flow,
        isMain,
        startCloudSync: async () => void out.calls.push("cloud"),
        waitForTarget: async (ms: number) => (out.calls.push(`wait ${ms}`), target),
        establishWebSession: async (u: string) => void out.calls.push(`session ${u}`),
        setAuthError: (t: string) => void out.errors.push(t),
        banner: (t: string) => void out.banners.push(t),
      }),
    };
  }
  it.each([
    ["a satellite enrolment is refused", false, "https://db", false, SETUP_TEXTS.webSatellite, [], "role-select"],
    ["no cloud target within 15 s", true, null, false, SETUP_TEXTS.webNoTarget, ["cloud", "wait 15000"], "role-select"],
    ["a target opens the session", true, "https://db/x", true, null, ["cloud", "wait 15000", "session https://db/x"], "web"],
  ] as const)("%s", async (_n, isMain, target, ok, text, calls, state) => {
    const { flow } = await flowAt(["device-adopted"]);
    const w = web(isMain, target);
    expect(await openWebSession(w.ports(flow))).toBe(ok);
    expect([w.out.errors, w.out.calls, flow.state]).toEqual([text ? [text] : [], calls, state]);
  });
});

describe("demotion", () => {
  function ports(flow: SetupFlow, browser: boolean, superior: unknown, failing: string[] = []) {
    const calls: string[] = [];
    const banners: string[] = [];
    const warnings: string[] = [];
    const step = (name: string) => async () => {
      calls.push(name);
      if (failing.includes(name)) throw new Error(name);
    };
    const p: DemotionPorts = {
      flow, browser,
      stopWatch: () => void calls.push("watch off"),
      stopTerminal: step("stop"),
      forgetEnrolment: step("forget"),
      clearRole: step("clear role"),
      dropDevice: () => void calls.push("drop"),
      findSuperiorPrimary: async () => (calls.push("scan"), superior),
      adoptDeviceTokenAsSatellite: step("adopt"),
      markNotMain: step("not main"),
      startDiscovery: step("discover"),
      banner: (t) => void banners.push(t),
      warn: (c) => void warnings.push(c),
    };
    return { p, calls, banners, warnings };
  }

  it("a register keeps its record, becomes a satellite, remembers secondary and searches", async () => {
    const { flow, saved } = await flowAt(["device-adopted", "primary-started"]);
    const t = ports(flow, false, null);
    await new Demotion(t.p).run();
    expect(t.calls).toEqual(["watch off", "scan", "stop", "adopt", "not main", "discover"]);
    expect([flow.state, saved, t.banners]).toEqual(["satellite", [{ role: "secondary" }], [SETUP_TEXTS.demotedNoPrimary]]);
  });

  it("a browser forgets its enrolment and role even when a step fails, and returns to the login", async () => {
    const { flow } = await flowAt(["device-adopted", "web-session"]);
    const t = ports(flow, true, null, ["forget"]);
    await new Demotion(t.p).run();
    expect(t.calls).toEqual(["watch off", "stop", "forget", "clear role", "drop"]);
    expect(t.warnings).toEqual(["Devir sonrası web çıkışı: cihaz kaydı silinemedi"]);
    expect([flow.state, t.banners]).toEqual(["unregistered", [SETUP_TEXTS.demotedWeb]]);
  });

  it("a second demotion while one runs does nothing", async () => {
    const { flow } = await flowAt(["device-adopted", "primary-started"]);
    const t = ports(flow, false, { ip: "198.18.0.3" });
    const d = new Demotion(t.p);
    await Promise.all([d.run(), d.run()]);
    expect(t.calls.filter((c) => c === "scan")).toHaveLength(1);
    expect(t.banners).toEqual([SETUP_TEXTS.newerPrimary]);
  });
});
