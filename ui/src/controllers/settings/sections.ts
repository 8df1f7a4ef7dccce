// The settings screen's sections as data: tile, icon, controller and the tabs of each section's page (the first
// tab is the default). The sub-navigation lists the same tabs.

export interface SettingsTab {
  key: string;
  label: string;
  icon?: string;
}

export interface SettingsSection {
  /** The tile's number, 1 to 13. */
  id: number;
  tile: string;
  icon: string;
  controllers: readonly string[];
  tabs: readonly SettingsTab[];
  /** Listed only while developer mode is on. */
  developerOnly?: boolean;
}

const tab = (key: string, label: string, icon?: string): SettingsTab => (icon === undefined ? { key, label } : { key, label, icon });

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  {
    id: 1, tile: "Kullanıcılar", icon: "fa-users", controllers: ["usersSettingsUi"],
    tabs: [tab("groups", "Gruplar", "fa-users"), tab("users", "Kullanıcılar", "fa-user"), tab("auths", "İzinler", "fa-shield"), tab("cards", "Kartlar", "fa-id-badge")],
  },
  {
    id: 2, tile: "Ürünler", icon: "fa-glass", controllers: ["menuSettingsUi"],
    tabs: [tab("menu", "Kategoriler", "fa-book"), tab("products", "Ürünler", "fa-glass"), tab("campaigns", "Kampanya", "fa-cutlery"), tab("tariffs", "Tarifeler", "fa-clock-o")],
  },
  {
    id: 3, tile: "Masalar", icon: "fa-square", controllers: ["floorsAndTablesUi"],
    tabs: [tab("floor", "Bölgeler", "fa-sitemap"), tab("table", "Masalar", "fa-square"), tab("sketch", "Kroki", "fa-map-marker"), tab("store", "İşletme", "fa-suitcase")],
  },
  {
    id: 4, tile: "Stoklar", icon: "fa-cube", controllers: ["stockSettingsUi"],
    tabs: [tab("categories", "Kategoriler"), tab("products", "Stoklar"), tab("suppliers", "Tedarik"), tab("warehouse", "Depo")],
  },
  {
    id: 5, tile: "Reçeteler", icon: "fa-file", controllers: ["recipesUi"],
    tabs: [tab("recipes", "Reçeteler", "fa-sticky-note"), tab("ingredients", "Ürünler", "fa-glass"), tab("occations", "Durumlar", "fa-question"), tab("conditions", "Koşullar", "fa-exclamation")],
  },
  {
    id: 6, tile: "Müşteriler", icon: "fa-address-card", controllers: ["customersUi"],
    tabs: [tab("customers", "Müşteriler", "fa-user-circle"), tab("accounts", "Hesaplar", "fa-address-card"), tab("credits", "Krediler", "fa-envelope-open"), tab("cards", "Kartlar", "fa-credit-card")],
  },
  {
    id: 7, tile: "Yazıcılar", icon: "fa-print", controllers: ["printersUi"],
    tabs: [tab("printers", "Yazıcılar"), tab("papers", "Kağıt"), tab("status", "Durumlar"), tab("conditions", "Koşullar")],
  },
  {
    id: 8, tile: "Kasa", icon: "fa-server", controllers: ["cashboxCategoriesUi"],
    tabs: [tab("categories", "Gider Kategorileri", "fa-book"), tab("movements", "Kasa Hesapları & Hareketler", "fa-exchange")],
  },
  {
    id: 9, tile: "Ayarlar", icon: "fa-cogs", controllers: ["generalSettingsUi"],
    tabs: [tab("general", "Program"), tab("store", "İşletme"), tab("account", "Hesap")],
  },
  { id: 10, tile: "Terminaller", icon: "fa-credit-card", controllers: ["paymentTerminalSettingsUi"], tabs: [] },
  { id: 11, tile: "Rezervasyonlar", icon: "fa-calendar", controllers: ["reservationsUi"], tabs: [] },
  { id: 12, tile: "Tanı", icon: "fa-wrench", controllers: ["diagnosticsReportUi"], tabs: [], developerOnly: true },
  { id: 13, tile: "Mutfak Ekranı", icon: "fa-cutlery", controllers: ["kitchenPairingUi", "kitchenLanUi"], tabs: [] },
];

/** The level-2 sections of the general settings' `general` tab; the first is the default. */
export const GENERAL_SECTIONS: readonly SettingsTab[] = [
  tab("AppSettings", "Uygulama Ayarları"),
  tab("ServerSettings", "Sunucu Ayarları"),
  tab("CurrencySettings", "Döviz Ayarları"),
  tab("DeviceStatus", "Uyarılar ve Bilgiler"),
];

export const MENU_SECTION = 2;
export const PRINTERS_SECTION = 7;
export const GENERAL_SECTION = 9;
export const RESERVATIONS_SECTION = 11;
export const DIAGNOSTICS_SECTION = 12;
/** Only tiles up to this one unfold a sub-navigation. */
export const LAST_UNFOLDING_SECTION = 9;

export const sectionById = (id: number): SettingsSection | undefined => SETTINGS_SECTIONS.find((s) => s.id === id);
export const defaultTab = (id: number): string => sectionById(id)?.tabs[0]?.key ?? "";

export const SETTINGS_FRAME_TEXTS = {
  makerLine: "Tezgaro Yazılım · Restoran Satış Sistemleri",
  searchAria: (title: string) => `${title} listesinde ara`,
  count: (n: number) => `${n.toLocaleString("tr-TR")} kayıt`,
  notFound: "Kayıt bulunamadı.",
  pageMissing: "Bu bölüm bu sürümde henüz kullanılamıyor.",
  confirmTitle: "Onay",
} as const;
