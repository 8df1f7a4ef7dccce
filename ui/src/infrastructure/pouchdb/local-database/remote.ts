// The remote database a register replicates with: the hub's `alldata` under the pairing key, or in a browser the
// cloud database under the sync token, which goes only to the cloud target's own address.
import { knownSecrets } from "../../log";
import { PouchDB, withPlugins, type PouchConstructor, type PouchDatabase } from "./pouch";

export const CLOUD_TARGET_TEXTS = {
  credentials: "Uzak senkron adresi kimlik bilgisi taşıyamaz.",
  scheme: "Uzak senkron adresi https olmalı.",
  token: "Senkron belirteci boş.",
} as const;

const LOCAL_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);
const trimSlashes = (url: string): string => url.replace(/\/+$/, "");

/** An http address of this machine alone (the local reset may wipe what such a hub holds). */
export function isLocalOnlyAddress(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === "http:" && LOCAL_HOSTS.has(u.hostname);
  } catch {
    return false;
  }
}

export interface HubAddress {
  baseUrl: string;
  pairingKey: string;
}
const hubOf = new WeakMap<PouchDatabase, HubAddress>();

/** The hub a remote database was opened for, so that other callers reach the same one. */
export function hubAddressOf(db: PouchDatabase): HubAddress | null {
  return hubOf.get(db) ?? null;
}

function withHeader(opts: RequestInit | undefined, name: string, value: string): RequestInit {
  const headers = new Headers(opts?.headers);
  headers.set(name, value);
  return { ...opts, headers };
}

export function openHubRemote(baseUrl: string, pairingKey: string, pouch: PouchConstructor = PouchDB): PouchDatabase {
  const base = trimSlashes(baseUrl);
  knownSecrets.remember(pairingKey);
  const p = withPlugins(pouch);
  const db = new p(`${base}/alldata`, {
    fetch: (url: string, opts?: RequestInit) => p.fetch(url, pairingKey ? withHeader(opts, "X-Pairing-Key", pairingKey) : opts),
  });
  hubOf.set(db, { baseUrl: base, pairingKey });
  return db;
}

export interface CloudSyncTarget {
  url: string;
  token: string;
}

let cloudTarget: CloudSyncTarget | null = null;

/** The browser's cloud sync target; none clears it. A refused target changes nothing. */
export function setCloudSyncTarget(target: CloudSyncTarget | null): void {
  if (target === null) {
    cloudTarget = null;
    return;
  }
  let u: URL;
  try {
    u = new URL(target.url);
  } catch {
    throw new Error(CLOUD_TARGET_TEXTS.scheme);
  }
  if (u.username !== "" || u.password !== "") throw new Error(CLOUD_TARGET_TEXTS.credentials);
  if (!(u.protocol === "https:" || (u.protocol === "http:" && LOCAL_HOSTS.has(u.hostname)))) throw new Error(CLOUD_TARGET_TEXTS.scheme);
  if (typeof target.token !== "string" || target.token === "") throw new Error(CLOUD_TARGET_TEXTS.token);
  knownSecrets.remember(target.token);
  cloudTarget = { url: trimSlashes(target.url), token: target.token };
}

export function cloudSyncTarget(): CloudSyncTarget | null {
  return cloudTarget;
}

/** The bearer goes only to the target's address and what continues it as a path or a query. */
export function bearerFor(url: string, target: CloudSyncTarget | null = cloudTarget): string | null {
  if (target === null) return null;
  const covered = url === target.url || url.startsWith(`${target.url}/`) || url.startsWith(`${target.url}?`);
  return covered ? `Bearer ${target.token}` : null;
}

export function openCloudRemote(url: string, pouch: PouchConstructor = PouchDB): PouchDatabase {
  const p = withPlugins(pouch);
  return new p(trimSlashes(url), {
    fetch: (requestUrl: string, opts?: RequestInit) => {
      const bearer = bearerFor(requestUrl);
      return p.fetch(requestUrl, bearer === null ? opts : withHeader(opts, "Authorization", bearer));
    },
  });
}
