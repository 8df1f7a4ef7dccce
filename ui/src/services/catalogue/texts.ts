// The catalogue services' texts, one table.
export const CATALOGUE_TEXTS = {
  categoryAddFailed: "Kategori eklenemedi.",
  categoryUpdateFailed: "Kategori güncellenemedi.",
  categoryRemoveFailed: "Kategori silinemedi.",
  categoryHasProducts: (n: number) => `Bu kategoride ${n} ürün var — önce ürünleri taşıyın veya silin.`,
  subCategoryAddFailed: "Alt kategori eklenemedi.",
  subCategoryUpdateFailed: "Alt kategori güncellenemedi.",
  subCategoryRemoveFailed: "Alt kategori silinemedi.",
  productAddFailed: "Ürün eklenemedi.",
  productUpdateFailed: "Ürün güncellenemedi.",
  productRemoveFailed: "Ürün silinemedi.",
  productReportFailed: "[report.ensure] ürün raporu oluşturulamadı",
  recipeAddFailed: "Reçete eklenemedi.",
  recipeUpdateFailed: "Reçete güncellenemedi.",
  recipeRemoveFailed: "Reçete silinemedi.",
} as const;
