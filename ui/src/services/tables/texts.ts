// The seating services' texts and the names that mark the system floor and tables, one table.
export const TABLE_TEXTS = {
  floorAddFailed: "Bölüm eklenemedi.",
  floorUpdateFailed: "Bölüm güncellenemedi.",
  floorHasTables: (count: number) => `Bu bölümde ${count} masa var — önce masaları taşıyın veya silin.`,
  floorRemoveFailed: "Bölüm silinemedi.",
  tableAddFailed: "Masa eklenemedi.",
  tableUpdateRefused: "Açık hesabı olan masa düzenlenemez — önce hesabı kapatın.",
  tableUpdateFailed: "Masa güncellenemedi.",
  tableRemoveRefused: "Açık hesabı olan masa silinemez — önce hesabı kapatın.",
  tableRemoveFailed: "Masa silinemedi.",
  systemFloorDescription: "Masa dışı satışlar (Hızlı Satış / Paket Servis) için sistem bölümü.",
  systemTableDescription: "Sistem masası — masa dışı satış.",
  systemTablesFailed: "Sanal masalar oluşturulamadı:",
} as const;

export const SYSTEM_FLOOR_NAME = "Sanal";
export const SYSTEM_TABLES = { FAST_SALE: "Hızlı Satış", TAKEAWAY: "Paket Servis" } as const;
export type SystemTableKey = keyof typeof SYSTEM_TABLES;

export const TABLE_STATUS = { PASSIVE: 0, ACTIVE: 1, OCCUPIED: 2, WILL_READY: 3 } as const;

export const isSystemTableName = (name: string) => name === SYSTEM_TABLES.FAST_SALE || name === SYSTEM_TABLES.TAKEAWAY;
