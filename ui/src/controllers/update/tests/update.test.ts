import { describe, expect, it } from "vitest";
import { updateBanner } from "../../shell";
import { UpdateUi, type UpdateOfferFound, type UpdateProgressEvent, type UpdateSource } from "..";

function ui(
  offer: UpdateOfferFound | null | Error,
  progress: UpdateProgressEvent[] = [],
  installError?: Error,
  describe: (e: unknown) => string = (e) => (e as Error).message,
) {
  const warnings: string[] = [];
  const relaunched: boolean[] = [];
  const seen: (number | null)[] = [];
  const source: UpdateSource = {
    check: async () => {
      if (offer instanceof Error) throw offer;
      return offer;
    },
    downloadAndInstall: async (on) => {
      for (const p of progress) on(p);
      if (installError) throw installError;
    },
    relaunch: async () => void relaunched.push(true),
  };
  const u = new UpdateUi({ source, warn: (t) => warnings.push(t), describe });
  u.progressPercent.subscribe((p) => seen.push(p));
  return { u, warnings, relaunched, seen };
}

const bannerOf = (u: UpdateUi) =>
  updateBanner({ version: u.version.get()!, required: u.required.get(), manual: u.manualInstall.get(), downloading: u.downloading.get(), percent: u.progressPercent.get() });

describe("the update offer", () => {
  it("a required update has no Sonra and cannot be dismissed", async () => {
    const { u } = ui({ version: "0.2.0", required: true });
    await u.checkForUpdate();
    u.dismiss();
    expect(u.bannerShown).toBe(true);
    expect(bannerOf(u).later).toBe(false);
  });

  it("an optional update is dismissed, and offered again by the next check", async () => {
    const { u } = ui({ version: "0.2.0" });
    await u.checkForUpdate();
    expect(bannerOf(u).later).toBe(true);
    u.dismiss();
    expect(u.bannerShown).toBe(false);
    await u.checkForUpdate();
    expect(u.bannerShown).toBe(true);
  });

  it("a manual check with no offer shows up-to-date; a failing check logs once", async () => {
    const a = ui(null);
    await a.u.checkForUpdate(true);
    expect([a.u.checkedUpToDate.get(), a.u.checking.get()]).toEqual([true, false]);
    const b = ui(new Error("feed down"));
    await b.u.checkForUpdate();
    await b.u.checkForUpdate();
    expect(b.warnings).toEqual(["update.check"]);
    expect(b.u.available.get()).toBe(false);
  });

  it("a manual check that fails does not say the application is current", async () => {
    const c = ui(new Error("feed down"));
    await c.u.checkForUpdate(true);
    expect([c.u.checkedUpToDate.get(), c.u.checking.get(), c.u.available.get()]).toEqual([false, false, false]);
  });
});

describe("installing", () => {
  it("shows the percent as chunks arrive, then restarts", async () => {
    const { u, seen, relaunched } = ui({ version: "0.2.0" }, [
      { kind: "started", contentLength: 400 },
      { kind: "progress", chunkLength: 100 },
      { kind: "progress", chunkLength: 202 },
      { kind: "finished" },
    ]);
    await u.checkForUpdate();
    await u.install(() => undefined);
    expect(seen).toEqual([null, 25, 76, null]);
    expect(relaunched).toEqual([true]);
    expect(u.downloading.get()).toBe(false);
  });

  it("a failed install reports its text and does not restart", async () => {
    const { u, relaunched } = ui({ version: "0.2.0" }, [{ kind: "started", contentLength: null }], new Error("imza doğrulanamadı"));
    await u.checkForUpdate();
    const errors: string[] = [];
    await u.install((t) => errors.push(t));
    expect(errors).toEqual(["Güncelleme kurulamadı: imza doğrulanamadı"]);
    expect(relaunched).toEqual([]);
  });

  it("a refusal in the native side's own words shows them, not the general text", async () => {
    const words = "Güncelleme bu uygulamanın anahtarıyla imzalanmamış";
    const native = Object.assign(new Error("x"), { nativeReason: words });
    const timedOut = new Error("Yerel işlem 30 sn içinde yanıt vermedi");
    const shown: string[] = [];
    for (const failure of [native, timedOut]) {
      const { u } = ui({ version: "0.2.0" }, [], failure, () => "Beklenmeyen bir hata oluştu. Tekrar deneyin.");
      await u.checkForUpdate();
      await u.install((t) => shown.push(t));
    }
    expect(shown).toEqual([`Güncelleme kurulamadı: ${words}`, "Güncelleme kurulamadı: Beklenmeyen bir hata oluştu. Tekrar deneyin."]);
  });
});
