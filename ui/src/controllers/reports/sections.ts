// The reports screen's sections and their sub-tabs, as data; each section keeps its own sub-tab while the screen
// lives.
import { Observable } from "../../shared/observable";

export interface Section {
  /** null for the first, the sales section. */
  no: number | null;
  name: string;
  icon: string;
  tabs: readonly { key: string; label: string }[];
}

export const SECTIONS: readonly Section[] = [
  { no: null, name: "Satışlar", icon: "fa-try", tabs: [{ key: "daily", label: "Günlük" }, { key: "weekly", label: "Haftalık" }, { key: "monthly", label: "Aylık" }, { key: "activity", label: "Aktivite" }] },
  { no: 1, name: "Hesaplar", icon: "fa-sticky-note", tabs: [{ key: "normal", label: "Normal Satış" }, { key: "fast", label: "Hızlı Satış" }, { key: "delivery", label: "Paket Servis" }, { key: "canceled", label: "İptal/İkram" }] },
  { no: 2, name: "Ürünler", icon: "fa-glass", tabs: [{ key: "chart", label: "Grafik" }, { key: "list", label: "Liste" }, { key: "notifications", label: "Bildirimler" }] },
  { no: 3, name: "Masalar", icon: "fa-square", tabs: [{ key: "chart", label: "Haftalık Grafik" }, { key: "list", label: "Liste" }, { key: "notifications", label: "Bildirimler" }] },
  { no: 4, name: "Stoklar", icon: "fa-cube", tabs: [{ key: "general", label: "Stok Durumu" }, { key: "list", label: "Stok Listesi" }, { key: "notifications", label: "Bildirimler" }] },
  { no: 5, name: "Kullanıcılar", icon: "fa-users", tabs: [{ key: "chart", label: "Aktivite Grafiği" }, { key: "list", label: "Kullanıcı Listesi" }, { key: "notifications", label: "Bildirimler" }] },
  { no: 6, name: "Kasa", icon: "fa-money", tabs: [] },
  { no: 7, name: "Aktivite", icon: "fa-area-chart", tabs: [{ key: "sales", label: "Gelir Endeksi" }, { key: "crowd", label: "Doluluk" }] },
  { no: 8, name: "Bildirimler", icon: "fa-bell", tabs: [] },
];

export const sectionOf = (no: number | null): Section => SECTIONS.find((s) => s.no === no) ?? SECTIONS[0]!;

/** The sub-tab of every section, each starting on its first. */
export class SectionTabs {
  readonly tabs = new Observable<Record<string, string>>(Object.fromEntries(SECTIONS.map((s) => [String(s.no), s.tabs[0]?.key ?? ""])));

  of(no: number | null): string {
    return this.tabs.get()[String(no)] ?? "";
  }

  choose(no: number | null, key: string): void {
    if (!sectionOf(no).tabs.some((t) => t.key === key)) return;
    this.tabs.set({ ...this.tabs.get(), [String(no)]: key });
  }
}
