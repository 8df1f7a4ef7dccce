import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import { SECURE_TEXTS, SecureStorage, secureCredentials, storageKeyOf, type IdbFactory } from "..";
import { setErrorReporter } from "../../errors";
import { installPlatformRuntime, resetPlatformRuntime, systemRuntime } from "../../runtime";
import { logSnapshot, redactedText, resetLog } from "../../log";

const KEY_A = "0123456789abcdef".repeat(4);
const KEY_B = "fedcba9876543210".repeat(4);

let factory: InstanceType<typeof IDBFactory>;
const storage = (key: string | null = null) => {
  const s = new SecureStorage(() => factory as unknown as IdbFactory);
  s.setKeyProvider(async () => key);
  return s;
};

/** The raw record as it lies in the database. */
function rawRecord(name: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const req = factory.open("tezgaro_secure_storage", 2);
    req.onsuccess = () => {
      const get = req.result.transaction("secure_tokens", "readonly").objectStore("secure_tokens").get(storageKeyOf(name));
      get.onsuccess = () => {
        resolve(get.result);
        req.result.close();
      };
      get.onerror = () => reject(get.error);
    };
    req.onerror = () => reject(req.error);
  });
}
function putRaw(name: string, value: unknown): Promise<void> {
  return new Promise((resolve) => {
    const req = factory.open("tezgaro_secure_storage", 2);
    req.onsuccess = () => {
      const tx = req.result.transaction("secure_tokens", "readwrite");
      tx.objectStore("secure_tokens").put(value, storageKeyOf(name));
      tx.oncomplete = () => {
        req.result.close();
        resolve();
      };
    };
  });
}

beforeEach(() => {
  factory = new IDBFactory();
  installPlatformRuntime(systemRuntime());
});
afterEach(() => {
  resetLog();
  resetPlatformRuntime();
});

describe("secure storage", () => {
  it("keeps a secret encrypted under the native key, the second write winning", async () => {
    const s = storage(KEY_A);
    await s.writeSecret("lan_satellite_pairing_key", "ilk-anahtar");
    await s.writeSecret("lan_satellite_pairing_key", "gizli-anahtar-42");
    expect(await s.readSecret("lan_satellite_pairing_key")).toBe("gizli-anahtar-42");
    const raw = (await rawRecord("lan_satellite_pairing_key")) as { v: number; iv: number[]; data: number[] };
    expect(raw.v).toBe(2);
    expect(raw.iv).toHaveLength(12);
    expect(JSON.stringify(raw)).not.toContain("gizli");
    expect(Buffer.from(raw.data).toString("utf8")).not.toContain("gizli");
    // A second page (a reload) with the same key reads it.
    expect(await storage(KEY_A).readSecret("lan_satellite_pairing_key")).toBe("gizli-anahtar-42");
    await s.removeSecret("lan_satellite_pairing_key");
    expect(await s.readSecret("lan_satellite_pairing_key")).toBeNull();
  });

  it("reads null after the native key changed, logs it and keeps the record", async () => {
    await storage(KEY_A).writeSecret("inpos_password", "pos-parola");
    expect(await storage(KEY_B).readSecret("inpos_password")).toBeNull();
    expect(logSnapshot().some((e) => e.message.startsWith(SECURE_TEXTS.decryptFailed))).toBe(true);
    expect(await rawRecord("inpos_password")).not.toBeUndefined();
    expect(await storage(KEY_A).readSecret("inpos_password")).toBe("pos-parola");
  });

  it.each([KEY_A.toUpperCase(), KEY_A.slice(1), `${KEY_A}0`, "zz".repeat(32)])("refuses the native key %s and tries again next time", async (bad) => {
    let key = bad;
    const s = new SecureStorage(() => factory as unknown as IdbFactory);
    s.setKeyProvider(async () => key);
    await expect(s.writeSecret("device_role", "primary")).rejects.toThrow(SECURE_TEXTS.badKey);
    key = KEY_A;
    await s.writeSecret("device_role", "primary");
    expect(await s.readSecret("device_role")).toBe("primary");
  });

  it("makes one browser key for every page that starts at once", async () => {
    const pages = [storage(), storage(), storage()];
    await Promise.all(pages.map((p, i) => p.writeSecret(`n${i}`, `değer-${i}`)));
    for (const p of pages) for (let j = 0; j < 3; j++) expect(await p.readSecret(`n${j}`)).toBe(`değer-${j}`);
  });

  it("deletes a record of another version and reads it as null", async () => {
    const s = storage(KEY_A);
    await s.writeSecret("tenant_session", "oturum");
    await putRaw("tenant_session", { v: 1, iv: [1], data: [2] });
    expect(await s.readSecret("tenant_session")).toBeNull();
    expect(await rawRecord("tenant_session")).toBeUndefined();
  });
});

describe("secure storage connection and wrappers", () => {
  it("lets another page delete the database and opens it again on the next use", async () => {
    const s = storage(KEY_A);
    await s.writeSecret("device_role", "primary");
    await new Promise<void>((resolve, reject) => {
      const del = factory.deleteDatabase("tezgaro_secure_storage");
      del.onsuccess = () => resolve();
      del.onerror = () => reject(del.error);
      del.onblocked = () => reject(new Error("the open connection blocked the delete"));
    });
    expect(await s.readSecret("device_role")).toBeNull();
    await s.writeSecret("device_role", "secondary");
    expect(await s.readSecret("device_role")).toBe("secondary");
  });

  it("makes secrets known to the log scrub, but not a plain role", async () => {
    const creds = secureCredentials(storage(KEY_A));
    await creds.write("device_role", "primary");
    await creds.write("lan_satellite_pairing_key", "pk-learned-1");
    await creds.write("platform_cloud_sync_target", JSON.stringify({ url: "https://cloud.example/db", token: "grant-learned-1" }));
    expect(redactedText("primary pk-learned-1 grant-learned-1 https://cloud.example/db")).toBe("primary [gizli] [gizli] https://cloud.example/db");
  });

  it("reads a failing store as absent and reports it under its site", async () => {
    const reported: unknown[] = [];
    setErrorReporter((e) => reported.push(e));
    try {
      const broken = new SecureStorage(() => {
        throw new Error("IndexedDB yok");
      });
      const creds = secureCredentials(broken);
      expect(await creds.read("tenant_session")).toBeNull();
      expect(await creds.write("tenant_session", "oturum-bilgisi")).toBe(false);
      expect(reported.map((e) => String((e as Error).message).split(" ")[0])).toEqual(["terminal.secure_read", "terminal.secure_write"]);
    } finally {
      setErrorReporter(null);
    }
  });
});
