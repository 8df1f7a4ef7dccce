// Secrets kept encrypted (AES-GCM) in the page's own IndexedDB database. The key comes from the native side in the
// desktop shell; in a browser a key that cannot be exported is made once and kept beside the secrets (added, never
// overwritten, so two pages starting at once end with the same key).
import { log } from "../log";

export const SECURE_DB_NAME = "tezgaro_secure_storage";
export const SECURE_DB_VERSION = 2;
const TOKENS = "secure_tokens";
const KEYS = "device_keys";
export const WEB_KEY_NAME = "web-aes-gcm-v2";
const RECORD_VERSION = 2;
export const SECURE_TEXTS = {
  badKey: "Güvenli depo anahtarı geçersiz",
  keyNotWritten: "Güvenli depo anahtarı yazılamadı",
  decryptFailed: "[secure-indexed-db] Şifre çözme başarısız",
  request: "IndexedDB request failed",
  transaction: "IndexedDB transaction failed",
  aborted: "IndexedDB transaction aborted",
} as const;

export const SECRET_NAMES = [
  "device_role", "lan_satellite_pairing_key", "lan_hub_known_key", "lan_last_primary_node", "satellite_device_token",
  "platform_device", "platform_device_token", "platform_cloud_sync_target", "tenant_session", "local_data_tenant",
  "inpos_password", "account_handoff_pending", "diagnostics_pending_report",
] as const;
export type SecretName = (typeof SECRET_NAMES)[number];
export const storageKeyOf = (name: string): string => `secure_cred_${name}`;

/* The parts of IndexedDB used here, typed structurally (the sources are compiled without the DOM's types). */
interface IdbRequest<T = unknown> {
  result: T;
  error: { message?: string } | null;
  onsuccess: (() => void) | null;
  onerror: ((ev: { preventDefault?: () => void }) => void) | null;
}
interface IdbStore {
  get(key: string): IdbRequest;
  put(value: unknown, key: string): IdbRequest;
  add(value: unknown, key: string): IdbRequest;
  delete(key: string): IdbRequest;
}
interface IdbTransaction {
  objectStore(name: string): IdbStore;
  error: { message?: string } | null;
  oncomplete: (() => void) | null;
  onerror: (() => void) | null;
  onabort: (() => void) | null;
}
interface IdbDatabase {
  objectStoreNames: { contains(name: string): boolean };
  createObjectStore(name: string): unknown;
  transaction(stores: string, mode: "readonly" | "readwrite"): IdbTransaction;
  close(): void;
  onversionchange: (() => void) | null;
  onclose: (() => void) | null;
}
interface IdbOpenRequest extends IdbRequest<IdbDatabase> {
  onupgradeneeded: (() => void) | null;
}
export interface IdbFactory {
  open(name: string, version: number): IdbOpenRequest;
}
type Subtle = typeof globalThis.crypto.subtle;
type Key = Awaited<ReturnType<Subtle["importKey"]>>;
interface CryptoLike {
  subtle: Subtle;
  getRandomValues<T extends Uint8Array>(a: T): T;
}

export type KeyProvider = () => Promise<string | null>;

interface SecretRecord {
  v: number;
  iv: number[];
  data: number[];
}

const NATIVE_KEY = /^[0-9a-f]{64}$/;

function requestDone<T>(req: IdbRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = (ev) => {
      ev?.preventDefault?.();
      reject(new Error(req.error?.message || SECURE_TEXTS.request, { cause: req.error }));
    };
  });
}

function transactionDone(tx: IdbTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(new Error(tx.error?.message || SECURE_TEXTS.transaction));
    tx.onabort = () => reject(new Error(tx.error?.message || SECURE_TEXTS.aborted));
  });
}

export class SecureStorage {
  private db: Promise<IdbDatabase> | null = null;
  private key: Promise<Key> | null = null;
  private provider: KeyProvider = async () => null;

  constructor(
    private readonly idb: () => IdbFactory,
    private readonly crypto: CryptoLike = globalThis.crypto as CryptoLike,
  ) {}

  /** Done once by the composition root; the key in use is forgotten. */
  setKeyProvider(provider: KeyProvider | null): void {
    this.provider = provider ?? (async () => null);
    this.key = null;
  }

  private open(): Promise<IdbDatabase> {
    this.db ??= (async () => {
      const req = this.idb().open(SECURE_DB_NAME, SECURE_DB_VERSION);
      req.onupgradeneeded = () => {
        const db = req.result;
        for (const store of [TOKENS, KEYS]) if (!db.objectStoreNames.contains(store)) db.createObjectStore(store);
      };
      const db = await requestDone(req);
      // Another page upgrading, or the platform closing the connection: the next use opens it again.
      db.onversionchange = () => {
        db.close();
        this.db = null;
      };
      db.onclose = () => void (this.db = null);
      return db;
    })();
    const opening = this.db;
    opening.catch(() => {
      if (this.db === opening) this.db = null;
    });
    return opening;
  }

  private async inStore<T>(store: string, mode: "readonly" | "readwrite", fn: (s: IdbStore) => IdbRequest<T>): Promise<T> {
    const db = await this.open();
    const tx = db.transaction(store, mode);
    const done = transactionDone(tx);
    const result = requestDone(fn(tx.objectStore(store)));
    const [value] = await Promise.all([result, done]);
    return value;
  }

  private resolveKey(): Promise<Key> {
    this.key ??= this.loadKey();
    const loading = this.key;
    loading.catch(() => {
      if (this.key === loading) this.key = null;
    });
    return loading;
  }

  private async loadKey(): Promise<Key> {
    const native = await this.provider();
    if (native !== null) {
      if (typeof native !== "string" || !NATIVE_KEY.test(native)) throw new Error(SECURE_TEXTS.badKey);
      const raw = new Uint8Array(32);
      for (let i = 0; i < 32; i++) raw[i] = parseInt(native.slice(2 * i, 2 * i + 2), 16);
      return this.crypto.subtle.importKey("raw", raw, { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
    }
    const stored = await this.inStore(KEYS, "readonly", (s) => s.get(WEB_KEY_NAME));
    if (stored) return stored as Key;
    const made = (await this.crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"])) as Key;
    try {
      await this.inStore(KEYS, "readwrite", (s) => s.add(made, WEB_KEY_NAME));
      return made;
    } catch {
      // Another page added its key first: that one is the key of every page.
      const theirs = await this.inStore(KEYS, "readonly", (s) => s.get(WEB_KEY_NAME));
      if (theirs) return theirs as Key;
      throw new Error(SECURE_TEXTS.keyNotWritten);
    }
  }

  async writeSecret(name: string, text: string): Promise<void> {
    const key = await this.resolveKey();
    const iv = this.crypto.getRandomValues(new Uint8Array(12));
    const data = new Uint8Array(await this.crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(text)));
    const record: SecretRecord = { v: RECORD_VERSION, iv: [...iv], data: [...data] };
    await this.inStore(TOKENS, "readwrite", (s) => s.put(record, storageKeyOf(name)));
  }

  async readSecret(name: string): Promise<string | null> {
    const record = (await this.inStore(TOKENS, "readonly", (s) => s.get(storageKeyOf(name)))) as SecretRecord | undefined;
    if (record === undefined || record === null) return null;
    if (record.v !== RECORD_VERSION) {
      await this.removeSecret(name);
      return null;
    }
    const key = await this.resolveKey();
    try {
      const plain = await this.crypto.subtle.decrypt({ name: "AES-GCM", iv: new Uint8Array(record.iv) }, key, new Uint8Array(record.data));
      return new TextDecoder().decode(plain);
    } catch (e) {
      // Kept: a key that comes back (a restored credential store) reads it again.
      log.warn(SECURE_TEXTS.decryptFailed, e instanceof Error ? e.name : String(e));
      return null;
    }
  }

  async removeSecret(name: string): Promise<void> {
    await this.inStore(TOKENS, "readwrite", (s) => s.delete(storageKeyOf(name)));
  }
}

/** The page's secure storage over its own IndexedDB. */
export function pageSecureStorage(): SecureStorage {
  return new SecureStorage(() => (globalThis as unknown as { indexedDB: IdbFactory }).indexedDB);
}

/** The secure credentials as the rest of the front end uses them: a failure reads as absent and is reported. */
export interface SecureCredentials {
  read(name: SecretName): Promise<string | null>;
  write(name: SecretName, text: string): Promise<boolean>;
  remove(name: SecretName): Promise<boolean>;
}
