// Selling on the marketplaces switched on and off: the whole store, or one product (whose menu status follows),
// one availability event per connected platform.
import { appendMarketplaceEvent, type MarketplaceEventDeps } from "./marketplace-orders";
import { marketplaceOperationParts as P } from "./marketplace-ids";

type Result = { ok: boolean; message: string };
const textOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const AVAILABILITY_TEXTS = {
  noPlatforms: "Bağlı pazaryeri yok.",
  storeOpened: "Pazaryerlerinde satış açıldı.",
  storeClosed: "Pazaryerlerinde satış kapatıldı.",
  storeFailed: (text: string) => `Pazaryeri satış durumu değiştirilemedi: ${text}`,
  noProductId: "Ürün kimliği yok.",
  productNotSaved: "Ürün durumu kaydedilemedi.",
  productBack: (name: string) => `${name} yeniden satışta.`,
  productOut: (name: string) => `${name} tükendi.`,
  productFailed: (text: string) => `Ürün durumu değiştirilemedi: ${text}`,
} as const;

/** The product statuses the switch sets, as the catalogue stores them. */
export const PRODUCT_ACTIVE = 1;
export const PRODUCT_PASSIVE = 0;

export interface MarketplaceAvailabilityDeps extends MarketplaceEventDeps {
  /** The presence documents; a probe names a connected platform. */
  presence: () => Promise<readonly { kind?: unknown; platform?: unknown }[]>;
  /** Writes the product's status; false when the write failed. */
  setProductStatus: (productId: string, status: number) => Promise<boolean>;
}

export interface AvailabilityProduct {
  _id?: string;
  name?: string;
  status?: unknown;
}

export class MarketplaceAvailability {
  constructor(private readonly d: MarketplaceAvailabilityDeps) {}

  async platforms(): Promise<string[]> {
    const probes = (await this.d.presence()).filter((p) => p.kind === "probe" && typeof p.platform === "string" && p.platform !== "");
    return [...new Set(probes.map((p) => p.platform as string))].sort();
  }

  private appendAll(platforms: readonly string[], actorName: string, scope: "store" | "product", open: boolean, productId = ""): Promise<unknown[]> {
    const at = this.d.nowIso();
    return Promise.all(
      platforms.map((platform) =>
        appendMarketplaceEvent(this.d, {
          aggregateId: `availability:${platform}`,
          parts: P.availability(platform, scope, productId, open, at),
          eventType: "marketplace_availability_changed",
          actorId: actorName,
          payload: { platform, scope, open, reason: "manual", ...(scope === "product" ? { productId } : {}) },
        }),
      ),
    );
  }

  async setStoreOpen(open: boolean, actorName: string): Promise<Result> {
    const T = AVAILABILITY_TEXTS;
    try {
      const platforms = await this.platforms();
      if (platforms.length === 0) return { ok: false, message: T.noPlatforms };
      await this.appendAll(platforms, actorName, "store", open);
      return { ok: true, message: open ? T.storeOpened : T.storeClosed };
    } catch (e) {
      return { ok: false, message: T.storeFailed(textOf(e)) };
    }
  }

  /** The menu status changes even without a connected platform; each connected one is told. */
  async setProductAvailable(product: AvailabilityProduct, available: boolean, actorName: string): Promise<Result> {
    const T = AVAILABILITY_TEXTS;
    const id = product._id;
    if (!id) return { ok: false, message: T.noProductId };
    const name = product.name ?? id;
    try {
      const status = available ? PRODUCT_ACTIVE : PRODUCT_PASSIVE;
      if (product.status !== status && !(await this.d.setProductStatus(id, status))) return { ok: false, message: T.productNotSaved };
      await this.appendAll(await this.platforms(), actorName, "product", available, id);
      return { ok: true, message: available ? T.productBack(name) : T.productOut(name) };
    } catch (e) {
      return { ok: false, message: T.productFailed(textOf(e)) };
    }
  }
}
