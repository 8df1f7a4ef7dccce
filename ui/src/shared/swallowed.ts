// Failures a step survives are never silent: each site has a registered key and explanation, and every layer
// reports through the one `reportSwallowed`. The errors port installs where the reports go (the log and error
// telemetry); what is reported before that is kept, up to a bound, and handed on then.

export const SWALLOW_SITES = {
  "terminal.secure_read": "Kalıcı anahtar deposu okunamadı; değer yokmuş gibi sürüldü",
  "terminal.secure_write": "Kalıcı anahtar deposuna yazılamadı; değer yalnız bellekte",
  "terminal.secure_remove": "Kalıcı anahtar deposundan silinemedi; eski değer kalmış olabilir",
  "terminal.probe_pair": "Kasa adayı eşleşme yoklaması beklenmedik hata verdi; aday atlandı",
  "terminal.probe_handshake": "Son kasa adresi el sıkışma yoklaması beklenmedik hata verdi; mDNS taramasına geçildi",
  "terminal.device_token": "Uydu platform cihaz anahtarı okunamadı; eşleşme anahtarsız sürdü",
  "terminal.hub_authority": "Platform ana kasa otoritesi sorgulanamadı; bilinen anahtar esas alındı",
  "cloud.device_read": "Platform cihaz kaydı okunamadı; cihaz kayıtsız sayıldı",
  "cloud.device_recheck": "401 sonrası cihaz kaydı okunamadı; iptal sayılmadı, çevrimdışı yeniden denenir",
  "cloud.native_stop": "Yerel bulut işçisi durdurulamadı; eski yapılandırmasıyla çalışıyor olabilir",
  "cloud.terminals": "Bağlı uydu listesi okunamadı; kalp atışı uydu bilgisiz gitti",
  "cloud.native_check": "Yerel bulut denetimi tetiklenemedi; işçi kendi turunu bekler",
  "cloud.native_heartbeat": "Yerel kalp atışı tetiklenemedi; işçi kendi turunu bekler",
  "cloud.target_write": "Bulut senkron adresi kaydedilemedi; yeniden başlatmada yeniden alınır",
  "readmodel.seq_info": "Okuma modeli kurulurken yerel veritabanı sırası (info) okunamadı; 0 varsayıldı",
  "pwa.register": "Service worker kaydedilemedi; açık PWA yeni sürümü yakalamaz",
  "pwa.update_check": "PWA güncelleme kontrolü çevrimiçiyken hata verdi; sonraki turda yeniden denenir",
  "lan.body_parse": "Ana kasanın başarılı yanıtı JSON olarak okunamadı; yanıt boş sayıldı",
  "setup.demote": "Cihaz kaydı uydu olarak işaretlenemedi; bellekte uydu sayıldı",
  "setup.terminal_stop": "Kasa/uydu servisleri durdurulamadı; rol geçişi sürdü",
  "setup.role_load": "Kayıtlı cihaz rolü okunamadı; rol seçimiyle sürüldü",
  "setup.hub_sync": "Ana kasa devir sayacı yerel sunucuya verilemedi",
  "setup.known_hub": "Bilinen ana kasa anahtarı okunamadı; kayıt anahtarsız sürdü",
  "setup.superior_scan": "Ağda üstün ana kasa taraması hata verdi; bulunmadı sayıldı",
  "setup.device_refresh": "Platform cihaz kaydı tazelenemedi; kayıtlı bilgiyle sürüldü",
  "setup.takeover_check": "Devralma gerekliliği sınanamadı; gerekmiyor sayıldı",
  "setup.takeover_generation": "Platformun devir sayacı alınamadı; doğrulanamadı sayıldı",
  "setup.takeover_prepare": "Devralma hazırlığı hata verdi; sayaç doğrulanamadı sayıldı",
  "setup.handover_check": "Ana kasanın devredilip devredilmediği sorulamadı; devredilmedi sayıldı",
  "archive.skip_check": "Gün yedeği atlama (uydu mu) sorusu hata verdi; atlanmadı, bekleyen yedekler denendi",
  "cashbox.reversal_lookup": "Yazılamayan ters kaydın varlığı okunamadı; geri alınmamış sayıldı",
  "cashbox.clear_lookup": "Silinemeyen kasa hareketi yeniden okunamadı; silinmiş (idempotent) sayıldı",
  "report.ensure": "Yeni kayıt için rapor satırı açılamadı; kayıt rapor satırsız sürdü",
  "report.activity_snapshot": "Periyodik aktivite raporu örneği yazılamadı; sonraki turda yeniden denenir",
  "report.narration_names": "Rapor günlüğü için ad kaynakları okunamadı; olaylar ham kimlikle anlatıldı",
  "menu.cash_close_lookup":
    "Başarısız QR ödemelerinin nakit kapatılıp kapatılmadığı okunamadı; çözülmüş liste güncellenmedi",
  "takeover.known_hub": "Devralmada bilinen ana kasa anahtarı okunamadı; bilinen kasa yok sayıldı",
  "diagnostics.master_poll": "Tanı ekranı ana veritabanı (alldata) önizlemesi okunamadı; eski sayı gösterildi",
  "lan.terminals_list": "Ayarlarda bağlı uydu listesi okunamadı; önceki liste gösterildi",
  "update.check": "Uygulama güncelleme kontrolü beklenmedik hata verdi; güncelleme yok sayıldı",
  "internet.probe": "Dış internet yoklaması beklenmedik hata verdi; internet yok sayıldı",
  "outbox.auto_flush": "Outbox periyodik gönderim turu hata verdi; sonraki turda yeniden denenir",
  "checkout.cash_drawer":
    "Nakit tahsilat sonrası para çekmecesi açılamadı; ödeme kaydı korundu, kasiyer elle açar",
  "pouch.close": "Yerel veritabanı kapatılamadı; kapanmış sayıldı",
  "daily.seed_opening": "Yeni günün açılış kaydı okunamadı; günlük veritabanı boş açıldı, açılış çekimle gelir",
  "cashbox.clear": "Kasa hareketi silinemedi; öteki hareketlerin silinmesi sürdü",
  "terminal.journal_fail": "Kart çekiminin başarısızlığı bekleyen işlemlere yazılamadı; hata çağırana iletildi",
  "setup.hub_stop": "El sıkışması tutmayan ana kasa sunucusu durdurulamadı; başlatma hatası bildirildi",
  "report.day_reset": "Gün açılışında rapor sayaçları sıfırlanamadı; gün açıldı",
  "lan.writes_restore": "Silme reddedildikten sonra LAN yazmaları yeniden açılamadı",
  "reset.settle_charges": "Sıfırlama öncesi bekleyen kart çekimleri sonuçlandırılamadı; bekleyenler sayıldı",
  "reset.remote_close": "Sıfırlama karşılaştırmasından sonra ana kasa bağlantısı kapatılamadı",
  "enrollment.token_rollback": "Kaydı yazılamayan cihaz anahtarı geri alınamadı",
  "handoff.pending_write": "Bekleyen hesap devri kaydı yazılamadı ya da silinemedi",
  "readmodel.stop": "Okuma modeli durdurulamadı; durmuş sayıldı",
  "payment.record": "Ödeme kaydedilemedi; hata ekranda gösterildi, ödeme taslağı korundu",
  "observable.subscriber": "Bir izleyici yeni değeri işlerken hata verdi; öteki izleyiciler ve değer sürdü",
} as const;
export type SwallowSite = keyof typeof SWALLOW_SITES;

export type SwallowedSink = (site: SwallowSite, failure: unknown, context?: string) => void;

const EARLY_LIMIT = 100;
const early: [SwallowSite, unknown, string | undefined][] = [];
let sink: SwallowedSink | null = null;

export function reportSwallowed(site: SwallowSite, failure: unknown, context?: string): void {
  if (sink !== null) sink(site, failure, context);
  else if (early.length < EARLY_LIMIT) early.push([site, failure, context]);
}

/** Where reports go from now on; the ones kept so far go there first. `null` keeps them again. */
export function setSwallowedSink(next: SwallowedSink | null): void {
  sink = next;
  if (next !== null) for (const [site, failure, context] of early.splice(0)) next(site, failure, context);
}

/** A rejection handler that reports the failure under its site and gives the fallback instead. */
export function swallow<T>(site: SwallowSite, fallback: T, context?: string): (failure: unknown) => T {
  return (failure) => {
    reportSwallowed(site, failure, context);
    return fallback;
  };
}
