import { describe, expect, it } from "vitest";
import { ACTION_TEXTS, localResetRefusal, offerLanFirewallFix, reconcileMessages, resetLocalLines, type Confirmation, type LocalResetConditions } from "..";

const idle = { attached: true, syncState: "idle", pendingProjections: 0 };

describe("a local reset is refused while data could be lost", () => {
  it.each<[string, LocalResetConditions, string | null]>([
    ["no session", { hasSession: false, isPrimary: false, data: idle }, "terminal oturumu yok."],
    ["data still syncing", { hasSession: true, isPrimary: false, data: { attached: true, syncState: "active", pendingProjections: 3 } },
      "yerel senkron tamamlanmamış (durum: active, bekleyen: 3); gönderilmemiş veri kaybolabilir. Senkron tamamlanınca tekrar deneyin."],
    ["data not attached", { hasSession: true, isPrimary: false, data: { ...idle, attached: false } }, expect.stringContaining("yerel senkron tamamlanmamış") as never],
    ["a primary whose cloud is offline", { hasSession: true, isPrimary: true, data: idle, remote: { state: "offline" } },
      "bulut senkronu tamamlanmamış (durum: offline); buluta gönderilmemiş veri kaybolabilir. Senkron tamamlanınca tekrar deneyin."],
    ["a primary without a cloud", { hasSession: true, isPrimary: true, data: idle, remote: null }, "bulut senkronu yapılandırılmamış; silinen veri buluttan geri alınamaz."],
    ["an idle primary", { hasSession: true, isPrimary: true, data: idle, remote: { state: "idle" } }, null],
    ["a satellite has no cloud condition", { hasSession: true, isPrimary: false, data: idle }, null],
  ])("%s", (_n, c, want) => {
    expect(localResetRefusal(c)).toEqual(want);
  });

  it("the confirmation names what is emptied for each role", () => {
    expect(resetLocalLines(true).at(-1)).toContain("ServerDB) paylaşılan kopya da silinecek");
    expect(resetLocalLines(false).at(-1)).toContain("yalnız KENDİ yerel önbelleği");
  });
});

function firewall(status: string | Error, allow: string | Error = "allowed") {
  const asked: Confirmation[] = [];
  const banners: string[] = [];
  const notes: string[] = [];
  let openDialogs = 0;
  let holds = true;
  const sleepers: (() => void)[] = [];
  const ports = {
    status: async () => (status instanceof Error ? Promise.reject(status) : status),
    allow: async () => (allow instanceof Error ? Promise.reject(allow) : allow),
    holds: () => holds,
    confirmOpen: () => openDialogs > 0,
    ask: (c: Confirmation) => void asked.push(c),
    banner: (t: string) => void banners.push(t),
    note: (t: string) => void notes.push(t),
    sleep: () => new Promise<void>((r) => sleepers.push(r)),
    warn: () => undefined,
  };
  return {
    ports, asked, banners, notes, sleepers,
    setOpen: (n: number) => void (openDialogs = n),
    leave: () => void (holds = false),
    tick: async () => {
      sleepers.shift()?.();
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

describe("the firewall offer on a primary", () => {
  it("waits while another confirmation is open, then asks; confirming allows", async () => {
    const f = firewall("blocked");
    f.setOpen(1);
    const done = offerLanFirewallFix(f.ports);
    await f.tick();
    expect(f.asked).toEqual([]);
    f.setOpen(0);
    await f.tick();
    await done;
    expect(f.asked.map((c) => [c.title, c.danger])).toEqual([["Güvenlik duvarı diğer terminalleri engelliyor", false]]);
    expect(f.asked[0]!.message.split("\n")[1]).toMatch(/^• Onaylarsanız/);
    await f.asked[0]!.onConfirm();
    expect(f.notes).toEqual([ACTION_TEXTS.firewallAllowed]);
  });

  it("disappears when the user leaves the session views while waiting", async () => {
    const f = firewall("blocked");
    f.setOpen(1);
    const done = offerLanFirewallFix(f.ports);
    await f.tick();
    f.leave();
    await f.tick();
    await done;
    expect(f.asked).toEqual([]);
  });

  it.each([
    ["ok", "allowed", [], []],
    ["managed", "allowed", [ACTION_TEXTS.firewallManaged], []],
    [new Error("okunamadı"), "allowed", [], []],
  ])("status %s offers nothing but its banner", async (status, allow, banners, asked) => {
    const f = firewall(status as string | Error, allow);
    await offerLanFirewallFix(f.ports);
    expect([f.banners, f.asked]).toEqual([banners, asked]);
  });

  it.each([
    ["managed", ACTION_TEXTS.firewallManaged],
    ["denied", ACTION_TEXTS.firewallFailed],
    [new Error("UAC kapandı"), ACTION_TEXTS.firewallFailed],
  ])("a confirmed permission answered %s shows its banner", async (answer, banner) => {
    const f = firewall("blocked", answer as string | Error);
    await offerLanFirewallFix(f.ports);
    await f.asked[0]!.onConfirm();
    expect(f.banners).toEqual([banner]);
  });
});

describe("the start-up reconciliation summary", () => {
  const lira = (k: number) => `${(k / 100).toFixed(2)} TL`;
  it("still-pending replaces the resolved note; unrecorded and overpaid join one banner", () => {
    const m = reconcileMessages(
      {
        resolved: 2,
        stillPending: 1,
        unrecorded: [{ tableLabel: "Bahçe 1", amountKurus: 15000, reason: "business_day_closed" }, { tableLabel: null, amountKurus: null }],
        overpaid: [{ tableLabel: "", amountKurus: 500, reason: "closed_check" }],
      },
      lira,
    );
    expect(m.note).toBe("1 kart işlemi doğrulanamadı; terminalden kontrol edin.");
    expect(m.banner).toBe(
      "Terminalde onaylanmış 2 ödeme adisyona işlenemedi: Bahçe 1 150.00 TL (iş günü kapanmış), masa bilinmiyor. Adisyonu kontrol edin. " +
        "Masa bilinmiyor: terminalde onaylanan 5.00 TL kart ödemesi kapanmış hesaba işlendi — fazla tahsilat; iade gerekebilir.",
    );
    expect(reconcileMessages({ resolved: 0, stillPending: 0, unrecorded: [], overpaid: [] }, lira)).toEqual({ note: null, banner: null });
  });
});
