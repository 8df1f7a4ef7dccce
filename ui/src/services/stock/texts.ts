// The stock services' texts, one table.
export const STOCK_TEXTS = {
  groupAddFailed: "Stok grubu eklenemedi.",
  groupUpdateFailed: "Stok grubu güncellenemedi.",
  groupRemoveFailed: "Stok grubu silinemedi.",
  groupHasCards: (n: number) => `Bu grupta ${n} stok kartı var — önce taşıyın veya silin.`,
  cardAddFailed: "Stok kartı eklenemedi.",
  cardUpdateFailed: "Stok kartı güncellenemedi.",
  cardRemoveFailed: "Stok kartı silinemedi.",
  consumptionFailed: "Stok tüketimi bazı kartlara yazılamadı; sonraki turda yeniden denenir.",
  receiptGone: "Bu giriş zaten işlenmiş ya da bulunamadı.",
  cardMissing: "Stok kartı bulunamadı.",
  unitMismatch: (card: string, line: string) => `Birim farklı (kart: ${card}, giriş: ${line}); aynı birimli kartı seçin.`,
  mapped: (name: string, quantity: number, unit: string, card: string) => `${name}: ${quantity} ${unit} ${card} kartına eklendi.`,
  alreadyApplied: "Bu giriş zaten işlenmiş.",
  cardCreated: (name: string, quantity: number, unit: string) => `${name} yeni stok kartı olarak eklendi (${quantity} ${unit}).`,
  watcherFailed: "Patron mal kabulü stok kartına işlenemedi",
} as const;

export const round3 = (n: number) => Math.round(n * 1000) / 1000;
