import { describe, expect, it } from "vitest";
import { dayCloseBed } from "../../../testing/day-close-bed";
import { DAY_CLOSE_TEXTS } from "..";
import { DAY_SECTIONS } from "../../../domain/business-day/day-summary";

class Crash extends Error {}
const crashAt = (at: string) => (step: string) => {
  if (step === at) throw new Crash(at);
};

async function dayWithSales() {
  const bed = dayCloseBed();
  const day = await bed.openDay();
  await bed.addCheck(day, 1, { paid: true, priceKurus: 5000 });
  await bed.addCheck(day, 2, { paid: true, priceKurus: 2500 });
  await bed.refresh();
  await bed.cashbox.addEntry({ type: "Gider", description: "Ekmek", cashKurus: 1000, cardKurus: 0, couponKurus: 0, user: "Ali" });
  return { bed, day };
}

describe("day close", () => {
  it("closes, writes the summary and the archive with its sections in order, uploads it and clears the cash box", async () => {
    const { bed, day } = await dayWithSales();
    const r = await bed.dayClose().close("primary");
    expect(r).toMatchObject({ ok: true });
    expect(await (r as { upload: Promise<string> }).upload).toBe("uploaded");
    const summary = await bed.gateway.getData("endday", `endday:${day}`);
    expect(summary).toMatchObject({ total_income_kurus: 7500, cash_total_kurus: 7500, check_count: 2, outcomes_kurus: 1000, customers: { male: 0, female: 0 }, is_synchronized: false, businessDayId: day });
    expect(summary).not.toHaveProperty("marketplace_total_kurus");
    const [name] = [...bed.files.keys()];
    expect(name).toMatch(/^days\/\d{1,16}\.json$/);
    const archive = JSON.parse(bed.files.get(name!)!) as { database: string; docs: unknown[] }[];
    expect(archive.map((s) => s.database)).toEqual([...DAY_SECTIONS, "reports", "endday"]);
    expect(archive.find((s) => s.database === "check_events")!.docs).toHaveLength(8);
    expect(bed.uploaded).toEqual([{ businessDayId: day, sections: [...DAY_SECTIONS, "reports", "endday"] }]);
    expect(await bed.cashbox.listEntries()).toEqual([]);
    expect(await bed.pending.listPending()).toEqual([]);
    await bed.refresh();
    expect(bed.model.state.status).toBe("closed");
  });

  it("the summary names the staff member who closed the day, also when a crash left the close to the next start", async () => {
    const { bed, day } = await dayWithSales();
    await expect(bed.dayClose(crashAt("confirmed")).close("primary", "Ayşe Yönetici")).rejects.toBeInstanceOf(Crash);
    expect(await bed.dayClose().recover()).toEqual({ resumed: 1, stillPending: 0 });
    expect(await bed.gateway.getData("endday", `endday:${day}`)).toMatchObject({ owner: "Ayşe Yönetici" });
    // Without a name (a close from an older version's job) the device stays the owner.
    const next = await bed.openDay();
    await bed.refresh();
    expect(await bed.dayClose().close("primary")).toMatchObject({ ok: true });
    expect(await bed.gateway.getData("endday", `endday:${next}`)).toMatchObject({ owner: "kasa-1" });
  });

  it("an open check blocks the close with its text and nothing is written", async () => {
    const bed = dayCloseBed();
    const day = await bed.openDay();
    await bed.addCheck(day, 7, { paid: false });
    await bed.refresh();
    expect(await bed.dayClose().close("primary")).toEqual({ ok: false, error: "1 açık adisyon var (#7) — iş günü kapatılamaz, önce hepsi ödenmeli/kapatılmalı." });
    expect(await bed.pending.listPending()).toEqual([]);
    expect(bed.files.size).toBe(0);
  });

  it.each(["confirmed", "summary", "store", "enqueue", "clearCashbox", "complete"])(
    "a crash after the step %s recovers fully at the next start",
    async (step) => {
      const { bed, day } = await dayWithSales();
      await expect(bed.dayClose(crashAt(step)).close("primary")).rejects.toBeInstanceOf(Crash);
      const again = bed.dayClose();
      expect(await again.recover()).toEqual({ resumed: 1, stillPending: 0 });
      expect(await bed.gateway.getData("endday", `endday:${day}`)).toMatchObject({ total_income_kurus: 7500 });
      expect(bed.files.size).toBe(1);
      expect(await bed.cashbox.listEntries()).toEqual([]);
      expect(await bed.pending.listPending("day-close-job")).toEqual([]);
    },
  );

  it("a crash before the close event: the day is still open, the job is discarded and no summary written", async () => {
    const { bed, day } = await dayWithSales();
    await expect(bed.dayClose(crashAt("recorded")).close("primary")).rejects.toBeInstanceOf(Crash);
    expect(await bed.pending.listPending("day-close-job")).toHaveLength(1);
    expect(await bed.dayClose().recover()).toEqual({ resumed: 0, stillPending: 0 });
    expect(await bed.pending.listPending("day-close-job")).toEqual([]);
    expect(await bed.gateway.getData("endday", `endday:${day}`)).toBeNull();
    expect(await bed.cashbox.listEntries()).toHaveLength(1);
    await bed.refresh();
    expect(bed.model.state).toMatchObject({ status: "open", currentBusinessDayId: day });
  });

  it("with the device write and the enqueue failing, the cash box stays", async () => {
    const { bed } = await dayWithSales();
    bed.faults.deviceWrite = true;
    bed.faults.enqueue = true;
    const r = await bed.dayClose().close("primary");
    expect(r.ok).toBe(true);
    const warning = (r as { warning: string }).warning;
    expect(warning).toContain("kasa günlüğü silinmedi: gün yedeği saklanamadı");
    expect(warning).toBe("gün yedeği cihaza yazılamadı, gün yedeği sunucuya gönderilmek üzere kaydedilemedi, kasa günlüğü silinmedi: gün yedeği saklanamadı");
    expect(await bed.cashbox.listEntries()).toHaveLength(1);
    expect(await bed.pending.listPending("day-close-job")).toHaveLength(1);
    // Once the device can write again, the next close's recovery finishes the job.
    bed.faults.deviceWrite = false;
    expect(await bed.dayClose().recover()).toEqual({ resumed: 1, stillPending: 0 });
    expect(await bed.cashbox.listEntries()).toEqual([]);
  });

  it("two concurrent closes share one result; an unreadable authority with a pending job stops before appending", async () => {
    const { bed } = await dayWithSales();
    const close = bed.dayClose();
    const [a, b] = [close.close("primary"), close.close("primary")];
    expect(a).toBe(b);
    expect((await a).ok).toBe(true);

    const other = await dayWithSales();
    await expect(other.bed.dayClose(crashAt("confirmed")).close("primary")).rejects.toBeInstanceOf(Crash);
    other.bed.faults.authority = true;
    const before = (await other.bed.dayEvents.listAll()).length;
    expect(await other.bed.dayClose().close("primary")).toEqual({ ok: false, error: DAY_CLOSE_TEXTS.authorityStop });
    expect((await other.bed.dayEvents.listAll()).length).toBe(before);
  });

  it("an open check of an earlier day never blocks the close; it is named in the warning", async () => {
    const { bed } = await dayWithSales();
    await bed.addCheck("business-day-event:yesterday", 9, { paid: false });
    await bed.refresh();
    const r = await bed.dayClose().close("primary");
    expect(r).toMatchObject({ ok: true, warning: "kapanmış güne ait 1 hesap donmuş (#9); bu hesaplara işlem yapılmaz, gün sonunu engellemez" });
  });

  it("uncertain card payments stop the close with the first five and the rest counted", async () => {
    const { bed } = await dayWithSales();
    const labels = ["Masa 1 (10,00 TL)", "Masa 2", "Masa 3", "Masa 4", "Masa 5", "Masa 6", "Masa 7"];
    const close = new (await import("..")).DayClose({ ...bed.deps(), uncertainCardPayments: async () => labels });
    expect(await close.close("primary")).toEqual({
      ok: false,
      error: "Sonucu belirsiz 7 bekleyen ödeme işlemi var (Masa 1 (10,00 TL), Masa 2, Masa 3, Masa 4, Masa 5 ve 2 işlem daha) — önce terminal mutabakatını tamamlayın.",
    });
  });
});
