// A QR order is approved at the price the guest's phone set. Where that differs from the catalogue, the card says
// so with the catalogue's figures, so that a person decides before approving.
export interface QrItemLike {
  productId: string;
  priceKurus: number;
  specName?: string;
  extras?: readonly { name: string; priceKurus: number }[];
}
export interface CatalogueLike {
  _id: string;
  priceKurus: number;
  specifies?: readonly { spec_name: string; spec_price_kurus: number }[];
  extras?: readonly { extra_name: string; extra_price_kurus: number }[];
}
export interface Mismatch {
  /** The catalogue's unit price (variant and extras included) when the order's differs. */
  cataloguePriceKurus?: number;
  /** Extras whose price differs, with the catalogue's price. */
  extras: { name: string; cataloguePriceKurus: number }[];
}

export function catalogueMismatch(item: QrItemLike, product: CatalogueLike | undefined): Mismatch | null {
  if (product === undefined) return null;
  const spec = item.specName ? product.specifies?.find((s) => s.spec_name === item.specName) : undefined;
  const base = spec?.spec_price_kurus ?? product.priceKurus;
  const extras: Mismatch["extras"] = [];
  let extrasTotal = 0;
  for (const e of item.extras ?? []) {
    const known = product.extras?.find((x) => x.extra_name === e.name);
    if (known === undefined) continue;
    extrasTotal += known.extra_price_kurus;
    if (known.extra_price_kurus !== e.priceKurus) extras.push({ name: e.name, cataloguePriceKurus: known.extra_price_kurus });
  }
  const expected = base + extrasTotal;
  const out: Mismatch = { extras };
  if (item.priceKurus !== expected) out.cataloguePriceKurus = expected;
  return out.cataloguePriceKurus === undefined && extras.length === 0 ? null : out;
}

export const MISMATCH_TEXTS = {
  price: (money: string) => `Menü fiyatı farklı: ${money}`,
  extra: (name: string, money: string) => `Ekstra fiyatı farklı (${name}): ${money}`,
} as const;
