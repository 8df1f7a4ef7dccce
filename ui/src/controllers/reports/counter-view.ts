// One view over the counter reports of products, tables and staff, set up by a configuration per section; and the
// stock section's states.
import { formatKurus } from "../../domain/money/amounts";
import type { TableDoc } from "./check-lists";
import { mondayFirst, positionColour, DAY_LABELS, type CounterReport, type LogRow, type Series } from "./sales-figures";

export type Metric = "amount" | "count";
export interface CounterConfig {
  subject: "Product" | "Table" | "User";
  chartTab: string;
  listTab: string;
  weeklyTitle: string;
  totalsTitle: string;
  filters: readonly { label: string; metric: Metric }[];
  listTitle: string;
  columns: { icon: string | null; name: string; count: string; amount: string };
  lastActivity: string | null;
  sideFilter: { title: string; all: string; source: "categories" | "floors"; member: "cat_id" | "floor_id"; from: "products" | "tables" } | null;
  print: boolean;
  logTitle: string;
  logFilter: (r: LogRow) => boolean;
  empty: string;
  nameOf: (r: CounterReport) => string;
  detailIcon: string;
  detailTitle: (r: CounterReport) => string;
  detailEvents: (r: CounterReport) => (e: LogRow) => boolean;
  /** The detail's labels: a row of its own before the count (capacity, duty), then the count and the amount. */
  detail: { extra: ((r: CounterReport, tables: readonly TableDoc[]) => { label: string; value: string } | null) | null; count: string; amount: string };
}

export const COUNTER_CONFIGS: Record<"products" | "tables" | "users", CounterConfig> = {
  products: {
    subject: "Product", chartTab: "Grafik", listTab: "Liste",
    weeklyTitle: "Haftalık En Çok Satan Ürün Grafiği", totalsTitle: "En Çok Satan Ürünler",
    filters: [{ label: "Tutar", metric: "amount" }, { label: "Adet", metric: "count" }],
    listTitle: "Ürün Satış ve Gelir Listesi", columns: { icon: "fa-glass", name: "Ürün Adı", count: "Adet", amount: "Getiri" }, lastActivity: null,
    sideFilter: { title: "Kategoriler", all: "Bütün Ürünler", source: "categories", member: "cat_id", from: "products" },
    print: true, logTitle: "Ürün Bildirim & Denetim Kayıtları", logFilter: (r) => r.productId !== undefined,
    empty: "Henüz satılmış bir ürün yok.", nameOf: (r) => r.description ?? "",
    detailIcon: "fa-glass", detailTitle: (r) => `${r.description ?? ""} - Haftalık Performans`, detailEvents: (r) => (e) => e.productId === r.connection_id,
    detail: { extra: null, count: "Satılan Adet:", amount: "Toplam Gelir:" },
  },
  tables: {
    subject: "Table", chartTab: "Haftalık Grafik", listTab: "Liste",
    weeklyTitle: "Haftalık Popüler Masa Grafiği", totalsTitle: "Masa Hasılat Grafiği",
    filters: [{ label: "Tutar", metric: "amount" }, { label: "Hesap Adedi", metric: "count" }],
    listTitle: "Masa Gelir Listesi", columns: { icon: null, name: "Masa Adı", count: "Hesap", amount: "Getiri" }, lastActivity: null,
    sideFilter: { title: "Bölümler", all: "Bütün Bölümler", source: "floors", member: "floor_id", from: "tables" },
    print: false, logTitle: "Masa Bildirim & Denetim Kayıtları", logFilter: (r) => r.tableId !== undefined,
    empty: "Henüz kapanmış bir masa hesabı yok.", nameOf: (r) => r.description ?? "",
    detailIcon: "fa-square", detailTitle: (r) => `${r.description ?? ""} - Haftalık Performans`, detailEvents: (r) => (e) => e.tableId === r.connection_id,
    detail: {
      extra: (r, tables) => {
        const t = tables.find((x) => x._id === r.connection_id);
        return t === undefined ? null : { label: "Masa Kapasitesi:", value: `${n(t.capacity)} Kişilik` };
      },
      count: "Toplam Açılan Hesap:",
      amount: "Toplam Hasılat:",
    },
  },
  users: {
    subject: "User", chartTab: "Aktivite Grafiği", listTab: "Kullanıcı Listesi",
    weeklyTitle: "Haftalık Kullanıcı Aktivite Grafiği", totalsTitle: "Personel Satış Performansı",
    filters: [{ label: "Satış Tutarı", metric: "amount" }, { label: "Sipariş Adedi", metric: "count" }],
    listTitle: "Personel Satış & Performans Tablosu", columns: { icon: "fa-user", name: "Kullanıcı", count: "Sipariş Adedi", amount: "Satış Tutarı" }, lastActivity: "Son Satış",
    sideFilter: null, print: false, logTitle: "Kullanıcı İşlem & Giriş Kayıtları", logFilter: () => true,
    empty: "Henüz sipariş girmiş bir personel yok.", nameOf: (r) => (r.description ? r.description : r.connection_id),
    detailIcon: "fa-user", detailTitle: (r) => `${r.connection_id} - Haftalık Performans`, detailEvents: (r) => (e) => e.actorId === r.connection_id,
    detail: { extra: (r) => (r.description ? { label: "Görevi:", value: r.description } : null), count: "Toplam Sipariş:", amount: "Toplam Yapılan Satış:" },
  },
};

const n = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const hasWeeklyData = (reports: readonly CounterReport[]): boolean => reports.some((r) => (r.weekly_kurus ?? []).some((c) => n(c) > 0));
export const reportHasWeekly = (r: CounterReport): boolean => (r.weekly_kurus ?? []).some((c) => n(c) > 0);

/** The five highest by amount, whatever the chart shows: "Adet" plots the same five. */
export const topFive = (reports: readonly CounterReport[]): CounterReport[] => [...reports].sort((a, b) => n(b.amountKurus) - n(a.amountKurus)).slice(0, 5);

export interface ChartData {
  labels: string[];
  series: Series[];
}

export function counterChart(reports: readonly CounterReport[], config: CounterConfig, metric: Metric): ChartData | null {
  if (reports.length === 0) return null;
  const top = topFive(reports);
  if (hasWeeklyData(reports)) {
    return {
      labels: [...DAY_LABELS],
      series: top.map((r, i) => ({ label: config.nameOf(r), colour: positionColour(i), data: mondayFirst(metric === "amount" ? r.weekly_kurus : r.weekly_count) })),
    };
  }
  const label = config.filters.find((f) => f.metric === metric)?.label ?? "";
  return {
    labels: top.map((r) => config.nameOf(r)),
    series: [{ label, colour: positionColour(0), data: top.map((r) => n(metric === "amount" ? r.amountKurus : r.count)) }],
  };
}

/** The detail dialog's rows: counts in yellow, amounts in green. */
export function counterDetailRows(r: CounterReport, config: CounterConfig, tables: readonly TableDoc[]): { label: string; value: string; tone: "" | "yellow" | "green" }[] {
  const extra = config.detail.extra?.(r, tables) ?? null;
  return [
    ...(extra === null ? [] : [{ ...extra, tone: "" as const }]),
    { label: config.detail.count, value: `${n(r.count)} Adet`, tone: "yellow" },
    { label: config.detail.amount, value: formatKurus(n(r.amountKurus)), tone: "green" },
  ];
}

export type Period = "general" | "weekly" | "daily";
export const PERIODS: readonly { key: Period; label: string }[] = [{ key: "general", label: "Genel" }, { key: "weekly", label: "Haftalık" }, { key: "daily", label: "Günlük" }];

export interface CounterRow {
  report: CounterReport;
  name: string;
  count: number;
  amount: number;
}

export function counterRows(reports: readonly CounterReport[], config: CounterConfig, period: Period, weekday: number, keep: (r: CounterReport) => boolean = () => true): CounterRow[] {
  const sum = (cells?: number[]) => (cells ?? []).reduce((s, c) => s + n(c), 0);
  return reports
    .filter(keep)
    .map((r) => {
      const [count, amount] =
        period === "general" ? [n(r.count), n(r.amountKurus)]
        : period === "weekly" ? [sum(r.weekly_count), sum(r.weekly_kurus)]
        : [n(r.weekly_count?.[weekday]), n(r.weekly_kurus?.[weekday])];
      return { report: r, name: config.nameOf(r), count, amount };
    })
    .sort((a, b) => b.count - a.count);
}

/** The side filter: a report passes when its product (or table) is in the chosen category (or floor). */
export function sideFilterOf(config: CounterConfig, chosen: string | null, docs: readonly Record<string, unknown>[]): (r: CounterReport) => boolean {
  const side = config.sideFilter;
  if (side === null || chosen === null) return () => true;
  return (r) => docs.some((d) => d._id === r.connection_id && d[side.member] === chosen);
}

export interface StockCard {
  _id: string;
  name: string;
  unit?: string;
  total?: number;
  left_total?: number;
  warning_limit?: number;
  category?: string;
  sub_category?: string;
}

export function stockState(s: StockCard) {
  const total = n(s.total);
  const left = n(s.left_total);
  const fill = total > 0 ? Math.min(100, Math.max(0, (left / total) * 100)) : 0;
  const depleted = left <= 0;
  const critical = left <= n(s.warning_limit) || fill <= 20;
  return { fill, depleted, critical, badge: depleted ? "Tükendi!" : critical ? "Kritik Seviye" : "Normal", colour: depleted ? "danger" : critical ? "warning" : "success" };
}
export const quantityText = (v: unknown, unit = ""): string =>
  `${n(v).toLocaleString("tr-TR", { minimumFractionDigits: 1, maximumFractionDigits: 1 })} ${unit}`.trim();
export const stockPasses = (s: StockCard, category: string | null): boolean => category === null || s.category === category || s.sub_category === category;
