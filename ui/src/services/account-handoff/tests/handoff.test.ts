import { createHash, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { AccountHandoff, base64url, HANDOFF_TEXTS } from "..";

function handoff(runtime: "web" | "desktop" = "web") {
  let stored: string | null = null;
  let now = Date.UTC(2026, 0, 5, 9);
  let href = "https://kasa.test/";
  const opened: string[] = [];
  const h = new AccountHandoff({
    runtime,
    pending: { read: async () => stored, write: async (t) => void (stored = t), remove: async () => void (stored = null) },
    randomBytes: (n) => new Uint8Array(randomBytes(n)),
    sha256: async (t) => new Uint8Array(createHash("sha256").update(t, "utf8").digest()),
    nowMs: () => now,
    open: async (url) => void opened.push(url),
    portalBase: "https://hesap.test/",
    redirect: runtime === "web" ? "https://kasa.test/" : "tezgaro:/handoff",
    deviceName: (sat) => (sat ? "Uydu · Masaüstü" : "Kasa · Masaüstü"),
    page: { href: () => href, replace: (u) => void (href = u) },
  });
  return {
    h,
    opened,
    stored: () => stored,
    later: (ms: number) => (now += ms),
    returnTo: (fragment: string) => (href = `https://kasa.test/${fragment}`),
    href: () => href,
  };
}

async function started(t: ReturnType<typeof handoff>, flags = {}) {
  const r = await t.h.start(flags);
  if (r.kind !== "opened") throw new Error(r.message);
  return new URL(r.url).searchParams;
}

describe("starting a hand-off", () => {
  it("sends a 32-byte state and an S256 challenge of the kept verifier", async () => {
    const t = handoff();
    const q = await started(t, { takeover: true });
    const rec = JSON.parse(t.stored()!);
    expect(rec.state).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(rec.codeVerifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(new URL(t.opened[0]!).pathname).toBe("/cihaz-bagla");
    expect(Object.fromEntries(q)).toEqual({
      redirect_uri: "https://kasa.test/",
      state: rec.state,
      code_challenge: base64url(new Uint8Array(createHash("sha256").update(rec.codeVerifier).digest())),
      code_challenge_method: "S256",
      device_name: "Kasa · Masaüstü",
      device_platform: "web",
      takeover: "1",
    });
    expect(t.opened[0]).not.toContain(rec.codeVerifier);
  });

  it("a desktop satellite hand-off asks for the satellite role and name", async () => {
    const t = handoff("desktop");
    const q = await started(t, { satellite: true });
    expect(q.get("role")).toBe("satellite");
    expect(q.get("device_name")).toBe("Uydu · Masaüstü");
    expect(q.has("device_platform")).toBe(false);
    expect(q.get("redirect_uri")).toBe("tezgaro:/handoff");
  });

  it.each([
    [new Uint8Array([]), ""],
    [new Uint8Array([0xfb]), "-w"],
    [new Uint8Array([0xfb, 0xff]), "-_8"],
    [new Uint8Array([1, 2, 3]), "AQID"],
  ])("base64url without padding (%#)", (bytes, out) => expect(base64url(bytes)).toBe(out));
});

describe("consuming the portal's return", () => {
  it("a browser return gives the code with the verifier and clears the fragment", async () => {
    const t = handoff();
    const q = await started(t);
    const verifier = JSON.parse(t.stored()!).codeVerifier;
    t.returnTo(`#/bagla?state=${q.get("state")}&code=%20C-1%20`);
    expect(await t.h.consumeReturn()).toEqual({ kind: "code", code: "C-1", codeVerifier: verifier, name: "Kasa · Masaüstü" });
    expect(t.href()).toBe("https://kasa.test/");
    expect(t.stored()).toBeNull();
  });

  it("a return 31 minutes later is refused and the record is gone", async () => {
    const t = handoff();
    const q = await started(t);
    t.later(31 * 60_000);
    t.returnTo(`#/bagla?state=${q.get("state")}&code=C`);
    expect(await t.h.consumeReturn()).toEqual({ kind: "error", message: HANDOFF_TEXTS.expired });
    expect(t.stored()).toBeNull();
  });

  it("a wrong state or a missing code keeps the record for the genuine return", async () => {
    const t = handoff("desktop");
    const q = await started(t);
    expect(await t.h.consumeReturnUrl("tezgaro:/handoff?state=forged&code=C")).toEqual({ kind: "error", message: HANDOFF_TEXTS.stateMismatch });
    expect(await t.h.consumeReturnUrl(`tezgaro:/handoff?state=${q.get("state")}&code=%20`)).toEqual({ kind: "error", message: HANDOFF_TEXTS.noCode });
    const r = await t.h.consumeReturnUrl(`tezgaro:/handoff?state=${q.get("state")}&code=C&name=${"x".repeat(100)}`);
    expect(r).toMatchObject({ kind: "code", code: "C", name: "x".repeat(80) });
  });

  it.each(["#/baglantilar?state=s&code=c", "#/ayarlar", ""])("the fragment %j is no return", async (fragment) => {
    const t = handoff();
    await started(t);
    t.returnTo(fragment);
    expect(await t.h.consumeReturn()).toEqual({ kind: "none" });
    expect(t.stored()).not.toBeNull();
  });

  it("the same return delivered again is no return and leaves a newer hand-off alone; one never started is expired", async () => {
    const t = handoff("desktop");
    const q = await started(t, { satellite: true });
    const link = `tezgaro:/handoff?state=${q.get("state")}&code=C`;
    expect(await t.h.consumeReturnUrl(link)).toMatchObject({ kind: "code", code: "C", satellite: true });
    const newer = await started(t);
    expect(await t.h.consumeReturnUrl(link)).toEqual({ kind: "none" });
    expect(JSON.parse(t.stored()!).state).toBe(newer.get("state"));
    expect(await t.h.consumeReturnUrl(`tezgaro:/handoff?state=${newer.get("state")}&code=D`)).toMatchObject({ kind: "code", code: "D" });
    expect(await t.h.consumeReturnUrl("tezgaro:/handoff?state=never&code=C")).toEqual({ kind: "error", message: HANDOFF_TEXTS.expired });
  });

  it("a deep link for another path is no return", async () => {
    const t = handoff("desktop");
    await started(t);
    expect(await t.h.consumeReturnUrl("tezgaro:/handoffx?state=s")).toEqual({ kind: "none" });
  });
});

describe("start failures", () => {
  it("no secure random source, and a browser that will not open", async () => {
    const t = handoff();
    const noRandom = new AccountHandoff({ ...(t.h as unknown as { o: ConstructorParameters<typeof AccountHandoff>[0] }).o, randomBytes: () => { throw new Error("none"); } });
    expect(await noRandom.start()).toEqual({ kind: "error", message: HANDOFF_TEXTS.noSecureSource });
    const noBrowser = new AccountHandoff({ ...(t.h as unknown as { o: ConstructorParameters<typeof AccountHandoff>[0] }).o, open: async () => { throw new Error("blocked"); } });
    expect(await noBrowser.start()).toEqual({ kind: "error", message: HANDOFF_TEXTS.browserFailed("https://hesap.test/cihaz-bagla") });
  });
});
