// The setup flow's banner and field texts, as the screens show them.

export interface NoticeStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const WIPED_NOTICE_KEY = "tezgaro_pos_tenant_wiped_notice";

export const SETUP_TEXTS = {
  newerPrimary:
    'Yerel ağda daha yeni bir ana kasa çalışıyor: bu cihaz uydu olarak bağlanıyor. Bağlanamazsa ana kasada Ayarlar → Terminaller → "Uydu ekle"ye basın.',
  primaryWithoutEnrolment:
    'Ana kasa olarak açmak için bu cihaz işletmeye tanıtılmalı: "Tezgaro hesabınla devam et" ile işletme sahibi ya da yöneticisi giriş yapsın.',
  demotedNoPrimary:
    "Ana kasa başka bir cihaza devredildi; bu cihaz artık uydu. Yeni ana kasa yerel ağda bulunamadı: açık ve aynı ağda olduğundan emin olun (Windows ana kasada güvenlik duvarı iznini kontrol edin). Cihaz aramaya devam ediyor.",
  demotedWeb: "Bu cihaz artık ana kasa değil: ana kasa başka bir cihaza devredildi. Giriş ekranına dönüldü.",
  satelliteRegistered:
    "Uydu kaydedildi. Ana kasanın kaydı platformdan alması bekleniyor (en çok bir dakika); bağlantı kendiliğinden yeniden denenecek.",
  webSatellite:
    "Web modunda yerel ağ olmadığından bu tarayıcı ana kasa olarak kaydedilmelidir. Uydu kayıt kodu web modunda kullanılamaz; yöneticinizden ana kasa kayıt kodu ya da ana kasa devri isteyin.",
  webNoTarget:
    "Bulut veritabanına bağlanılamadı (cihaz doğrulanamadı ya da şube askıda). İnternet bağlantısını kontrol edip sayfayı yenileyin.",
  afterWipe: "Önceki işletmenin yerel verileri güvenlik gereği temizlendi; yeni işletme için kurulum hazır.",
  takeoverInBrowser: "Tarayıcıda ana kasa devralınamaz.",
  pinBeforeAccount: "Önce yönetici şifresini girin.",
} as const;

export function otherTenantText(storeName: string): string {
  return `Bu cihaz "${storeName}" işletmesine kayıtlı, ancak bulunan Ana Kasa başka bir işletmeye ait. Bağlanılmadı. Doğru işletmenin Ana Kasa'sını kullanın ya da bu cihazı ilgili işletmenin hesabıyla yeniden bağlayın.`;
}

/** Reads and removes the one-shot notice left before the reload that follows a tenant wipe. */
export function takeWipedNotice(storage: Pick<NoticeStorage, "getItem" | "removeItem">): string | null {
  const seen = storage.getItem(WIPED_NOTICE_KEY) === "1";
  storage.removeItem(WIPED_NOTICE_KEY);
  return seen ? SETUP_TEXTS.afterWipe : null;
}

export function leaveWipedNotice(storage: Pick<NoticeStorage, "setItem">): void {
  storage.setItem(WIPED_NOTICE_KEY, "1");
}
