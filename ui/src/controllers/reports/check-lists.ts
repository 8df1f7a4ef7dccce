// The day's checks sorted into the "Hesaplar" tabs, their payment labels and filters, the voided and gifted lines,
// and a check's detail. Pure functions over the projections and the tables.
import type { CheckProjection } from "../../domain/check/projection-types";
import { lineAmount } from "../../domain/money/amounts";
import { methodLabel } from "./sales-figures";

export const CHECK_TABS = ["normal", "fast", "delivery", "canceled"] as const;
export type CheckTab = (typeof CHECK_TABS)[number];
export const CHECK_HEADINGS: Record<CheckTab, string> = {
  normal: "Normal Satış Hesapları",
  fast: "Hızlı Satış Hesapları",
  delivery: "Paket Servis Hesapları",
  canceled: "İptal/İkram Edilen Satırlar",
};
export const FAST_TABLE = "Hızlı Satış";
export const DELIVERY_TABLE = "Paket Servis";
export const SPLIT_LABEL = "Parçalı";
export const GIFT_LABEL = "İkram";
export const PAYMENT_FILTERS = ["", SPLIT_LABEL, "Nakit", "Kart", "Kupon", "İkram", "Pazaryeri"] as const;

export interface TableDoc {
  _id: string;
  name?: string;
  floor_id?: string;
  capacity?: number;
}

/** Table names by id, the first of each id kept. */
function tableNames(tables: readonly TableDoc[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const t of tables) if (t.name !== undefined && !names.has(t._id)) names.set(t._id, t.name);
  return names;
}
const labelOf = (tableId: string | null, names: ReadonlyMap<string, string>): string =>
  tableId === null || tableId === "" ? "Bilinmeyen" : (names.get(tableId) ?? tableId);

export function tableLabel(p: Pick<CheckProjection, "tableId">, tables: readonly TableDoc[]): string {
  return labelOf(p.tableId, tableNames(tables));
}

const liveMethods = (p: CheckProjection): string[] => [...new Set(p.payments.filter((x) => !x.reversed).map((x) => x.method))];

export function paymentLabel(p: CheckProjection): string {
  const methods = liveMethods(p);
  if (methods.length === 0) return "—";
  return methods.length > 1 ? SPLIT_LABEL : methodLabel(methods[0]!);
}
export const methodsTitle = (p: CheckProjection): string => [...new Set(liveMethods(p).map(methodLabel))].join(" + ");
export const checkDiscount = (p: CheckProjection): number => p.payments.filter((x) => !x.reversed).reduce((s, x) => s + x.discountKurus, 0);

export interface CheckRow {
  projection: CheckProjection;
  table: string;
  payment: string;
  methods: string;
  discount: number;
}

/** The three list tabs, each newest first by `lastEventAt`, filtered by the table search. */
export function sortIntoTabs(projections: readonly CheckProjection[], tables: readonly TableDoc[], search = "") {
  const names = tableNames(tables);
  const fast = tables.find((t) => t.name === FAST_TABLE)?._id;
  const delivery = tables.find((t) => t.name === DELIVERY_TABLE)?._id;
  const needle = search.toLocaleLowerCase("tr");
  const out: Record<"normal" | "fast" | "delivery", CheckRow[]> = { normal: [], fast: [], delivery: [] };
  for (const p of projections) {
    const table = labelOf(p.tableId, names);
    if (needle !== "" && !table.toLocaleLowerCase("tr").includes(needle)) continue;
    // One pass over the payments gives the label, the title and the discount; a list of methods is made only
    // for a check paid more than one way.
    let first: string | undefined;
    let more: string[] | undefined;
    let discount = 0;
    for (const x of p.payments) {
      if (x.reversed) continue;
      discount += x.discountKurus;
      if (first === undefined) first = x.method;
      else if (x.method !== first && !(more ??= [first]).includes(x.method)) more.push(x.method);
    }
    const payment = first === undefined ? "—" : more !== undefined ? SPLIT_LABEL : methodLabel(first);
    const row = { projection: p, table, payment, methods: more === undefined ? (first === undefined ? "" : payment) : more.map(methodLabel).join(" + "), discount };
    const tab = fast !== undefined && p.tableId === fast ? "fast" : delivery !== undefined && p.tableId === delivery ? "delivery" : "normal";
    out[tab].push(row);
  }
  for (const list of Object.values(out)) list.sort(newest);
  return out;
}

const newest = (a: CheckRow, b: CheckRow) => {
  const x = a.projection.lastEventAt ?? "";
  const y = b.projection.lastEventAt ?? "";
  return x < y ? 1 : x > y ? -1 : 0;
};

export const filterByPayment = (rows: readonly CheckRow[], filter: string): CheckRow[] => (filter === "" ? [...rows] : rows.filter((r) => r.payment === filter));
/** "Hesap Toplamı:": gifts are not sales. */
export function listTotal(rows: readonly CheckRow[]): number {
  let total = 0;
  for (const r of rows) if (r.payment !== GIFT_LABEL) total += r.projection.subtotalKurus;
  return total;
}

export interface CanceledRow {
  table: string;
  product: string;
  quantity: number;
  kind: "İptal" | "İkram";
  amount: number;
}

export function canceledRows(projections: readonly CheckProjection[], tables: readonly TableDoc[], search = ""): CanceledRow[] {
  const needle = search.toLocaleLowerCase("tr");
  const names = tableNames(tables);
  const out: CanceledRow[] = [];
  for (const p of projections) {
    const table = labelOf(p.tableId, names);
    for (const l of p.lines) {
      if (needle !== "" && !`${table} ${l.productNameSnapshot}`.toLocaleLowerCase("tr").includes(needle)) continue;
      if (l.voidedQuantity > 0) out.push({ table, product: l.productNameSnapshot, quantity: l.voidedQuantity, kind: "İptal", amount: lineAmount(l.unitPriceKurus, l.voidedQuantity) });
      if (l.giftedQuantity > 0) out.push({ table, product: l.productNameSnapshot, quantity: l.giftedQuantity, kind: "İkram", amount: lineAmount(l.unitPriceKurus, l.giftedQuantity) });
    }
  }
  return out;
}

export function checkDetail(p: CheckProjection, tables: readonly TableDoc[]) {
  const live = p.payments.filter((x) => !x.reversed);
  return {
    table: tableLabel(p, tables),
    checkNo: p.checkNo,
    payment: paymentLabel(p),
    bars: live.length > 1 ? live.map((x) => ({ label: methodLabel(x.method), amount: x.amountKurus + x.discountKurus })) : [],
    // Numbers keep the line's place among all the check's lines.
    lines: p.lines
      .map((l, i) => ({ no: i + 1, name: l.note ? `${l.productNameSnapshot} (${l.note})` : l.productNameSnapshot, quantity: l.activeQuantity, amount: lineAmount(l.unitPriceKurus, l.activeQuantity) }))
      .filter((l) => l.quantity > 0),
    discount: checkDiscount(p),
    paid: p.paymentTotalKurus,
    reopenable: p.status === "closed",
  };
}

export const REOPEN_TEXTS = {
  title: (checkNo: string | null) => (checkNo ? `Hesabı Yeniden Aç — #${checkNo}` : "Hesabı Yeniden Aç"),
  notice: "Yalnız CARİ (henüz kapanmamış) iş gününe ait hesaplar yeniden açılabilir — kapanmış bir iş gününe ait hesap reddedilir.",
  failed: "Hesap yeniden açılamadı",
} as const;

/** The reopen dialog's submit: a blank reason or a running submission does nothing. */
export class ReopenRequest {
  reason = "";
  submitting = false;
  error = "";

  constructor(
    readonly checkId: string,
    private readonly reopen: (checkId: string, reason: string) => Promise<{ ok: boolean; message?: string }>,
    private readonly logFailure: (text: string, detail: unknown) => void,
  ) {}

  get canSubmit(): boolean {
    return !this.submitting && this.reason.trim() !== "";
  }

  /** True when the check was reopened and the dialogs close. */
  async submit(): Promise<boolean> {
    if (!this.canSubmit) return false;
    this.submitting = true;
    this.error = "";
    try {
      const r = await this.reopen(this.checkId, this.reason.trim());
      if (r.ok) return true;
      this.logFailure(REOPEN_TEXTS.failed, r.message);
      this.error = r.message || REOPEN_TEXTS.failed;
      return false;
    } catch (e) {
      this.logFailure(REOPEN_TEXTS.failed, e);
      this.error = (e instanceof Error && e.message) || REOPEN_TEXTS.failed;
      return false;
    } finally {
      this.submitting = false;
    }
  }
}
