import { describe, expect, it } from "vitest";
import { KnownHub, prepareExpectedGeneration, TAKEOVER_TEXTS, takeOver, type AnnounceResult, type GenerationAnswer, type TakeoverPorts } from "..";

function ports(o: { online?: boolean; tokens?: (string | null)[]; pinOk?: boolean; gens?: Record<string, GenerationAnswer>; announce?: Record<string, AnnounceResult<string>>; known?: { generation: number; deviceId: string } }) {
  const calls: string[] = [];
  const values = new Map<string, string>();
  if (o.known) values.set("lan_hub_known_key", JSON.stringify(o.known));
  const p: TakeoverPorts<string, string> = {
    tokens: async () => o.tokens ?? ["dev-tok", "sat-tok", "dev-tok", ""],
    internetReachable: () => o.online ?? true,
    authorizeTakeover: async (pin) => (calls.push(`pin ${pin}`), o.pinOk === false ? "Yönetici şifresi hatalı." : null),
    hubGeneration: async (t) => o.gens?.[t] ?? { kind: "ok", generation: 4 },
    knownHub: new KnownHub({ store: { read: async (k) => values.get(k) ?? null, write: async () => undefined, remove: async () => undefined }, warn: () => undefined }),
    announce: async (t, x) => (calls.push(`announce ${t} ${JSON.stringify(x)}`), o.announce?.[t] ?? { kind: "ok", device: `device-of-${t}` }),
    becomeMain: async (d) => (calls.push(`main ${d}`), "session"),
    warn: () => undefined,
  };
  return { p, calls };
}

describe("taking over the primary role", () => {
  it("offline it is refused before the PIN is asked", async () => {
    const t = ports({ online: false });
    expect(await takeOver(t.p, "4829")).toEqual({ kind: "refused", message: TAKEOVER_TEXTS.offline });
    expect(t.calls).toEqual([]);
  });

  it("announces with the known generation and the platform's, and becomes main", async () => {
    const t = ports({ known: { generation: 4, deviceId: "t-old" } });
    expect(await takeOver(t.p, "4829")).toEqual({ kind: "ok", session: "session", device: "device-of-dev-tok" });
    expect(t.calls).toEqual(["pin 4829", 'announce dev-tok {"minGeneration":4,"expectedHubGeneration":4}', "main device-of-dev-tok"]);
  });

  it.each([
    ["a wrong PIN", { pinOk: false }, { kind: "refused", message: "Yönetici şifresi hatalı." }],
    ["no tokens", { tokens: [null, " "] }, { kind: "needs-account", message: TAKEOVER_TEXTS.noTokens }],
    ["a conflict", { announce: { "dev-tok": { kind: "conflict", problem: "hub-generation-conflict" } } }, { kind: "refused", message: TAKEOVER_TEXTS.conflict, conflict: true }],
    ["the platform unreachable", { gens: { "dev-tok": { kind: "unavailable" } } }, { kind: "refused", message: TAKEOVER_TEXTS.unreachable }],
    ["every token rejected", { announce: { "dev-tok": { kind: "rejected" }, "sat-tok": { kind: "rejected" } } }, { kind: "needs-account", message: TAKEOVER_TEXTS.rejected }],
  ] as const)("%s", async (_n, o, want) => {
    expect(await takeOver(ports(o as never).p, "4829")).toEqual(want);
  });

  it("an unauthorized token is skipped; a prepared generation of null refuses", async () => {
    const t = ports({ gens: { "dev-tok": { kind: "unauthorized" } } });
    expect((await takeOver(t.p, "4829")).kind).toBe("ok");
    expect(t.calls[1]).toMatch(/^announce sat-tok/);
    expect(await takeOver(ports({}).p, "4829", { expectedHubGeneration: null })).toEqual({ kind: "refused", message: TAKEOVER_TEXTS.unreachable });
  });

  it.each([
    [{ "dev-tok": { kind: "unauthorized" }, "sat-tok": { kind: "ok", generation: 7 } }, 7],
    [{ "dev-tok": { kind: "unavailable" }, "sat-tok": { kind: "unauthorized" } }, null],
    [{ "dev-tok": { kind: "unauthorized" }, "sat-tok": { kind: "ok", generation: null } }, undefined],
  ] as const)("the expected generation from %j is %s", async (gens, want) => {
    expect(await prepareExpectedGeneration(ports({ gens: gens as never }).p)).toBe(want);
  });
});
