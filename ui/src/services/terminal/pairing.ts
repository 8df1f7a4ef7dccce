// A satellite pairing with a primary: which key it shakes hands with, which tenant it may join, and whether the
// primary's hub is new to it (then the caller wipes local data before following it).
import type { PrimaryServiceInfo } from "../../infrastructure/bridge";
import type { HandshakeResult, PairingResult } from "../../infrastructure/lan-hub";
import { compareHubKeys, type HubKey, type KnownHub } from "./hub-key";

export type PairReply = PairingResult;
export type Handshake = HandshakeResult;
export type PrimaryNode = PrimaryServiceInfo;

export interface HubConnection {
  handshake(): Promise<Handshake>;
  /** Absent on a hub client that cannot pair. */
  pairTerminal?(input: { terminalId: string; name?: string; deviceToken?: string; appVersion?: string }): Promise<PairReply>;
  /** Tells an older primary of the newer hub key it must hand over to. */
  noticeHandover?(newer: HubKey): Promise<void>;
}

export interface PlatformRecord {
  locationId?: string;
  organizationName?: string;
  kind?: string;
  primaryDeviceId?: string | null;
  hubGeneration?: number;
}

export interface PairingPorts {
  terminalId: string;
  deviceName: string;
  appVersion: string;
  open(baseUrl: string, pairingKey: string | null): HubConnection;
  knownHub: KnownHub;
  storedPairingKey(): Promise<string | null>;
  storePairingKey(key: string): Promise<void>;
  storeLastNode(node: PrimaryNode): Promise<void>;
  satelliteToken(): Promise<string | null>;
  /** The token the platform knows this device by when it has no satellite token (a former primary). */
  platformToken?(): Promise<string | null>;
  platformRecord(): Promise<PlatformRecord | null>;
  warn(context: string, detail?: unknown): void;
}

export type PairOutcome =
  | {
      ok: true;
      baseUrl: string;
      pairingKey: string;
      tenantId?: string;
      organizationId?: string;
      resetLocalData: boolean;
      formerPrimary: boolean;
      hub?: HubKey;
      forceHubReset: boolean;
    }
  | { ok: false; reason: string; code?: string; userMessage?: string; notRegistered?: boolean };

export const PAIR_TEXTS = {
  keystoreUnreadable:
    "Cihaz anahtarlığı okunamadı: yerel veriler korunuyor, ana kasaya bağlanılmadı. Cihazın kilidini açıp yeniden deneyin; sürerse cihazı yeniden başlatın.",
  keystoreUnreadableLog: "Bilinen kasa anahtarı okunamadı; eşleşme ve yerel veri silme ertelendi",
  stalePrimary: "Bu ana kasa artık geçerli değil: yerel ağda daha yeni bir ana kasa var. Yeni ana kasa aranıyor.",
  noPairingKey: "Ana kasa eşleştirmeyi desteklemiyor ve bu cihazda saklı bir eşleştirme anahtarı yok.",
  otherTenantNoRecord:
    "Bulunan ana kasa başka bir işletmenin ya da şubenin: bu terminal ona bağlanamaz. Kendi şubenizin ana kasasının açık ve aynı ağda olduğundan emin olun.",
} as const;

/** "Uydu · {type} · {last six of the terminal id}"; an empty device name leaves the terminal id alone. */
export function pairingName(deviceName: string, terminalId: string): string {
  const name = deviceName.trim();
  return name === "" ? terminalId : `${name} · ${terminalId.slice(-6)}`;
}

function asWord(kind: string | undefined): string {
  return kind === "main" ? " Ana Kasa olarak" : kind === "satellite" ? " Uydu Terminal olarak" : "";
}

async function otherTenant(ports: PairingPorts, found: string, expected: string, record?: PlatformRecord | null): Promise<PairOutcome> {
  let rec = record;
  if (rec === undefined) {
    try {
      rec = await ports.platformRecord();
    } catch (e) {
      ports.warn("Cihazın platform kaydı okunamadı (ret metni genel kalır)", e);
      rec = null;
    }
  }
  const as = asWord(rec?.kind);
  const userMessage = !rec
    ? PAIR_TEXTS.otherTenantNoRecord
    : rec.organizationName
      ? `Bu cihaz "${rec.organizationName}" hesabına${as} kayıtlıdır. Bu cihazı kendi platform hesabınızla kullanabilmeniz için önce "${rec.organizationName}" bu cihazın terminal kaydını platform hesabından silmelidir.`
      : `Bu cihaz başka bir işletmenin hesabına${as} kayıtlıdır. Bu cihazı kendi platform hesabınızla kullanabilmeniz için önce o işletme bu cihazın terminal kaydını platform hesabından silmelidir.`;
  return { ok: false, reason: `Ana Kasa başka bir işletmeye ait (${found} ≠ ${expected}); eşleştirme reddedildi (401).`, userMessage };
}

export async function pairWithPrimary(
  ports: PairingPorts,
  node: PrimaryNode,
  options: { expectedTenant?: string; deferHubUntilReset?: boolean } = {},
): Promise<PairOutcome> {
  const baseUrl = `http://${node.ip}:${node.port}`;
  const expected = options.expectedTenant;
  let key = await ports.storedPairingKey();
  let newKey: string | null = null;
  let replyTenant: string | undefined;
  const probe = ports.open(baseUrl, null);
  let reply: PairReply = { kind: "unsupported" };
  if (probe.pairTerminal) {
    let token: string | null = null;
    try {
      // A former primary has no satellite token; the platform lists it under its own device token.
      token = (await ports.satelliteToken()) ?? (await ports.platformToken?.()) ?? null;
    } catch (e) {
      ports.warn("Uydu token'ı okunamadı", e);
    }
    reply = await probe.pairTerminal({
      terminalId: ports.terminalId,
      name: pairingName(ports.deviceName, ports.terminalId),
      ...(token ? { deviceToken: token } : {}),
      appVersion: ports.appVersion,
    });
  }
  if (reply.kind === "not-registered") {
    if (reply.tenantId && expected && reply.tenantId !== expected) return otherTenant(ports, reply.tenantId, expected);
    if (reply.tenantId && !expected) {
      const rec = await ports.platformRecord().catch(() => null);
      if (rec?.locationId && rec.locationId !== reply.tenantId) return otherTenant(ports, reply.tenantId, rec.locationId, rec);
    }
    return { ok: false, reason: reply.reason, notRegistered: true };
  }
  if (reply.kind === "error") return { ok: false, reason: reply.reason, ...(reply.code ? { code: reply.code } : {}) };
  if (reply.kind === "ok") {
    if (reply.tenantId && expected && reply.tenantId !== expected) return otherTenant(ports, reply.tenantId, expected);
    newKey = reply.pairingKey;
    key = reply.pairingKey;
    replyTenant = reply.tenantId;
  }
  // A hub that cannot pair gets only a key this register was given before: the terminal secret is this
  // register's own hub credential and never leaves it.
  if (key === null) return { ok: false, reason: PAIR_TEXTS.noPairingKey, code: "unsupported" };

  const hub = ports.open(baseUrl, key);
  const hs = await hub.handshake();
  if (!hs.ok) return { ok: false, reason: hs.reason, ...(hs.code ? { code: hs.code } : {}) };
  const tenantId = hs.tenantId ?? replyTenant;
  if (tenantId && expected && tenantId !== expected) return otherTenant(ports, tenantId, expected);

  let known: HubKey | null;
  try {
    known = await ports.knownHub.read();
  } catch (e) {
    ports.warn(PAIR_TEXTS.keystoreUnreadableLog, e);
    return { ok: false, reason: PAIR_TEXTS.keystoreUnreadable, userMessage: PAIR_TEXTS.keystoreUnreadable };
  }
  let forced = false;
  if (known && compareHubKeys(hs.hub, known) < 0) {
    const rec = await ports.platformRecord().catch(() => null);
    if (rec?.locationId && tenantId && rec.locationId !== tenantId) return otherTenant(ports, tenantId, rec.locationId, rec);
    const vouched =
      !!rec &&
      !!hs.platformDeviceId &&
      rec.primaryDeviceId === hs.platformDeviceId &&
      (hs.hub?.generation ?? -1) >= (rec.hubGeneration ?? Number.POSITIVE_INFINITY);
    if (!vouched) {
      await hub.noticeHandover?.(known).catch((e: unknown) => ports.warn("Devir bildirimi gönderilemedi", e));
      return { ok: false, reason: PAIR_TEXTS.stalePrimary, userMessage: PAIR_TEXTS.stalePrimary };
    }
    forced = true;
  }
  const isNew = forced || (!!hs.hub && (!known || known.deviceId !== hs.hub.deviceId));
  if (newKey !== null) await ports.storePairingKey(newKey);
  if (hs.hub && !(isNew && options.deferHubUntilReset)) await ports.knownHub.remember(hs.hub, { force: forced });
  const formerPrimary = isNew && known?.deviceId === ports.terminalId;
  await ports.storeLastNode(node);
  return {
    ok: true,
    baseUrl,
    pairingKey: key,
    ...(tenantId ? { tenantId } : {}),
    ...(hs.ok && hs.organizationId ? { organizationId: hs.organizationId } : {}),
    resetLocalData: isNew,
    formerPrimary,
    ...(isNew && hs.hub ? { hub: hs.hub } : {}),
    forceHubReset: forced,
  };
}

export const MANUAL_ADDRESS_TEXT = "Geçersiz adres: IPv4 adresi ya da cihaz adı girin (örnek 192.168.1.35 ya da 192.168.1.35:5984).";
const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
const HOST = /^(?=.{1,253}$)[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;

/** A typed primary address: only a dotted IPv4 address or a host name with an optional port, so that user info,
 *  another scheme or a smuggled host cannot send the pairing request and its key elsewhere. A leading "http://"
 *  and a trailing path (as copied from a database address) are dropped. */
export function parseManualAddress(text: string): { ip: string; port: number } | { error: string } {
  let s = text.trim();
  const scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(s);
  if (scheme) {
    if (scheme[1]!.toLowerCase() !== "http") return { error: MANUAL_ADDRESS_TEXT };
    s = s.slice(scheme[0].length);
  }
  const cut = s.search(/[/?#]/);
  if (cut >= 0) s = s.slice(0, cut);
  const m = /^([^:@\s]+)(?::(\d{1,5}))?$/.exec(s);
  if (!m) return { error: MANUAL_ADDRESS_TEXT };
  const host = m[1]!;
  const port = m[2] === undefined ? 5984 : Number(m[2]);
  if (port < 1 || port > 65535) return { error: MANUAL_ADDRESS_TEXT };
  const ipv4ish = /^[\d.]+$/.test(host);
  if (ipv4ish ? !IPV4.test(host) : !HOST.test(host)) return { error: MANUAL_ADDRESS_TEXT };
  return { ip: host, port };
}

/** The node a typed address stands for; nothing is contacted until pairing. */
export function manualCandidate(address: { ip: string; port: number }): PrimaryNode {
  return {
    ip: address.ip,
    port: address.port,
    name: "Manuel Bağlantı",
    host_name: address.ip,
    backend: "unknown",
    lan_exposed: true,
    role: "master",
  };
}
