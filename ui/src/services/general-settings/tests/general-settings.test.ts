import { describe, expect, it } from "vitest";
import { validateDocument } from "../../../domain/documents/registry";
import { GeneralSettings, QR_TEXTS, tableQrUrl, type SettingsStore } from "..";

/** A settings store of one document per key, as the settings documents read and write it. */
function storeOf(initial: Record<string, unknown>) {
  const docs = new Map(Object.entries(initial));
  const written: string[] = [];
  const store: SettingsStore = {
    value: async (key) => (docs.get(key) ?? null) as never,
    change: async (key, _description, next) => {
      const v = next((docs.get(key) ?? null) as never);
      if (v !== null) {
        docs.set(key, v);
        written.push(key);
      }
    },
  };
  return { store, docs, written };
}

describe("general settings", () => {
  it("reads defaults under the stored value and writes defaults < stored < patch", async () => {
    const { store, docs } = storeOf({ AppSettings: { timeout: 60, keyboard: "1", takeaway: "0", ask_print_order: "", ask_print_check: "", last_day: 3 } });
    const s = new GeneralSettings(store);
    expect((await s.getAppSettings()).timeout).toBe(60);
    expect(await s.getCurrencySettings()).toEqual({ USD: 0, EUR: 0, GBP: 0 });
    await s.setAppSettings({ keyboard: "0" });
    expect(docs.get("AppSettings")).toMatchObject({ timeout: 60, keyboard: "0", last_day: 3 });
    await s.setCurrencySettings({ EUR: 38.5 });
    expect(docs.get("CurrencySettings")).toEqual({ USD: 0, EUR: 38.5, GBP: 0 });
  });

  it.each([
    { name: "stored exactly true stays", stored: { autoApproveQrOrders: true, autoApproveMarketplaceOrders: false }, patch: {}, out: { autoApproveQrOrders: true, autoApproveMarketplaceOrders: false } },
    { name: "a truthy non-boolean counts as off", stored: { autoApproveQrOrders: "true", autoApproveMarketplaceOrders: 1 }, patch: {}, out: { autoApproveQrOrders: false, autoApproveMarketplaceOrders: false } },
    { name: "the patch wins", stored: null, patch: { autoApproveMarketplaceOrders: true }, out: { autoApproveQrOrders: false, autoApproveMarketplaceOrders: true } },
  ])("order automation: $name", async ({ stored, patch, out }) => {
    const { store, docs } = storeOf(stored === null ? {} : { OrderAutomation: stored });
    await new GeneralSettings(store).setOrderAutomation(patch);
    expect(docs.get("OrderAutomation")).toEqual(out);
  });
});

const at = "2026-04-01T09:00:00.000Z";
const META = { schemaVersion: 1, createdAt: at, updatedAt: at, deviceId: "device-1", tenantId: "tenant-1" };

describe("table QR card", () => {
  const doc = (value: unknown) => validateDocument("settings", { ...META, type: "settings", key: "RestaurantInfo", value, description: "", timestamp: 1 }, "new");

  it("business information with stored table signatures validates", () => {
    expect(() => doc({ companyName: "Lokanta", slug: "lokanta", tableQrSigs: { t1: "abc" } })).not.toThrow();
    expect(() => doc({ tableQrSigs: { t1: 5 } })).toThrow();
  });

  it.each([
    { name: "no slug", info: { tableQrSigs: { "a b/1": "x" } }, out: { ok: false, message: QR_TEXTS.noSlug } },
    { name: "no signature", info: { slug: "lokanta" }, out: { ok: false, message: QR_TEXTS.unsigned("https://hesap.example") } },
    {
      name: "slug, table id and signature all encoded",
      info: { slug: "benim lokantam", tableQrSigs: { "a b/1": "s+g/=" } },
      out: { ok: true, url: "https://menu.example/benim%20lokantam/table/a%20b%2F1?s=s%2Bg%2F%3D" },
    },
  ])("$name", ({ info, out }) => {
    expect(tableQrUrl({ menuBase: "https://menu.example/", portal: "https://hesap.example", info, tableId: "a b/1" })).toEqual(out);
  });
});
