// The terminal settings page's rules: the credentials form (the password only when typed, never prefilled), the
// nickname sent only when it changed, and the page's texts.
export const TERMINAL_PAGE_TEXTS = {
  satellite: "Kart cihazı ayarları yalnız ana kasada değiştirilir.",
  storedPassword: "•••••••• (değiştirmek için doldurun)",
  noPassword: "Şifre girin",
  noDevices: 'Henüz senkronize cihaz yok — kimlik bilgilerini girip "Cihazları Güncelle"ye basın.',
  passwordNote: "Şifre yerel PouchDB'ye YAZILMAZ — cihaza özgü, şifreli bir kanaldan (IndexedDB + AES-GCM) saklanır.",
  tsmNote: "TSM'de asılı kalan (PENDING/OPEN/LOCKED) siparişleri bulur ve siler — onaylanmış siparişlere dokunmaz.",
  clearTitle: "inPOS TSM'deki bekleyen siparişler silinsin mi?",
  clearMessage: "• TSM'de PENDING/OPEN/LOCKED durumundaki tüm siparişler kalıcı olarak silinecek.\n• Onaylanmış (APPROVED/CLOSED) siparişlere dokunulmaz.\n• Bu işlem geri alınamaz.",
  lanNote: 'Yeni uydu, cihazda "Uydu terminal" seçilip Tezgaro hesabıyla bağlanınca kendiliğinden eklenir; yalnız işletmenin hesabında kayıtlı uydular bağlanabilir.',
  noLan: "Henüz bağlı uydu terminal yok.",
  urlPlaceholder: "https://tsm.inpos.example",
} as const;

export interface CredentialsForm {
  url: string;
  email: string;
  vkn: string;
  password: string;
}

export const passwordPlaceholder = (stored: boolean): string => (stored ? TERMINAL_PAGE_TEXTS.storedPassword : TERMINAL_PAGE_TEXTS.noPassword);
export const canSaveCredentials = (f: CredentialsForm): boolean => f.url.trim() !== "" && f.email.trim() !== "";

/** What "Kaydet" sends: the three members trimmed, and the password only when one was typed. */
export function credentialsSave(f: CredentialsForm): { patch: { url: string; email: string; vkn: string }; password?: string } {
  const patch = { url: f.url.trim(), email: f.email.trim(), vkn: f.vkn.trim() };
  const password = f.password.trim();
  return password === "" ? { patch } : { patch, password };
}

/** The nickname to send on leaving the field: trimmed, not blank and not the stored one; else nothing. */
export function nicknameChange(stored: string | undefined, typed: string): string | null {
  const t = typed.trim();
  return t === "" || t === (stored ?? "").trim() ? null : t;
}
