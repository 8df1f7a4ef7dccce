// Starting this register's own hub: it then talks to it on the loopback interface like any satellite would,
// under the terminal secret, and a hub that does not answer the handshake is stopped again.
import { swallow } from "../../shared/swallowed";
import { ownHubKey, type HubKeyWrite, type KnownHub } from "./hub-key";
import type { HubConnection, PrimaryNode } from "./pairing";

export const PRIMARY_NEEDS_IDS_TEXT =
  "Ana kasa şube ve organizasyon kimliği olmadan açılamaz (platform cihaz kaydı gerekli).";

export class PrimaryHandshakeError extends Error {
  override name = "PrimaryHandshakeError";
  constructor(
    readonly code: string,
    reason: string,
  ) {
    super(`Primary el sıkışması başarısız: ${reason}`);
  }
}

/**
 * A start overtaken by a newer start of this register's hub in the same page: the newer start restarted the hub
 * under it, so what it met (a failed handshake, say) is no failure of the hub the page now runs.
 */
export class PrimaryStartReplacedError extends Error {
  override name = "PrimaryStartReplacedError";
  constructor(options?: ErrorOptions) {
    super("Primary başlatması daha yeni bir başlatmayla değiştirildi", options);
  }
}

/** The starts of this register's hub begun in this page, so each can tell whether a newer one came after it. */
export class PrimaryStarts {
  #latest = 0;

  begin(): { replaced(): boolean } {
    const mine = ++this.#latest;
    return { replaced: () => this.#latest !== mine };
  }
}

export interface StartPrimaryInput {
  exposeLan: boolean;
  tenantId: string;
  organizationId: string;
  cloudSync: boolean;
  generation?: number;
  platformDeviceId?: string;
  forceRememberHub?: boolean;
}

export interface PrimaryPorts {
  terminalId: string;
  /** One per page: every start through these ports counts there. */
  starts: PrimaryStarts;
  knownHub: KnownHub;
  terminalSecret(): Promise<string>;
  startService(options: {
    exposeLan: boolean;
    tenantId: string;
    organizationId: string;
    generation: number;
    deviceId: string;
    platformDeviceId?: string;
  }): Promise<PrimaryNode>;
  /** With startId: stops only the hub that start made. */
  stopServices(o?: { startId?: number }): Promise<void>;
  open(baseUrl: string, pairingKey: string | null): HubConnection;
  startCloudSync(): Promise<void>;
  /** Gives the hub of a register taking over the business-day events it holds, before the cloud fills its history. */
  seedHub?(baseUrl: string, pairingKey: string): Promise<void>;
  primaryStarted(upstream: HubConnection): void;
}

export interface PrimarySession {
  role: "primary";
  nodeInfo: PrimaryNode;
  upstream: HubConnection;
  baseUrl: string;
  pairingKey: string;
  hubKeyWrite: HubKeyWrite;
}

/**
 * Starts the hub and opens this register's session on it. A start overtaken by a newer one in this page ends with
 * PrimaryStartReplacedError, whatever it met meanwhile, and leaves the hub and the session to the newer start.
 */
export async function startPrimary(p: PrimaryPorts, o: StartPrimaryInput): Promise<PrimarySession> {
  if (!o.tenantId || !o.organizationId) throw new Error(PRIMARY_NEEDS_IDS_TEXT);
  const start = p.starts.begin();
  const overtaken = () => {
    if (start.replaced()) throw new PrimaryStartReplacedError();
  };
  let started: Omit<PrimarySession, "role">;
  try {
    started = await startHub(p, o);
  } catch (e) {
    if (start.replaced()) throw new PrimaryStartReplacedError({ cause: e });
    throw e;
  }
  overtaken();
  // A takeover's hub starts empty and fills from the cloud in history order: its day authority must not answer
  // with each old day in turn meanwhile.
  if (o.generation !== undefined) await p.seedHub?.(started.baseUrl, started.pairingKey);
  overtaken();
  if (o.cloudSync) await p.startCloudSync();
  overtaken();
  p.primaryStarted(started.upstream);
  return { role: "primary", ...started };
}

async function startHub(p: PrimaryPorts, o: StartPrimaryInput): Promise<Omit<PrimarySession, "role">> {
  const secret = await p.terminalSecret();
  const own = ownHubKey({ terminalId: p.terminalId, known: await p.knownHub.read(), ...(o.generation !== undefined ? { generation: o.generation } : {}) });
  const nodeInfo = await p.startService({
    exposeLan: o.exposeLan,
    tenantId: o.tenantId,
    organizationId: o.organizationId,
    generation: own.generation,
    deviceId: own.deviceId,
    ...(o.platformDeviceId ? { platformDeviceId: o.platformDeviceId } : {}),
  });
  const hubKeyWrite = await p.knownHub.remember(own, { force: o.forceRememberHub === true || o.generation !== undefined });
  const baseUrl = `http://127.0.0.1:${nodeInfo.port}`;
  const upstream = p.open(baseUrl, secret);
  const hs = await upstream.handshake();
  if (!hs.ok) {
    // Only this start's hub: a handshake that met a newer start's restart (a reloaded page, a second start) must
    // not stop the hub that start now runs.
    await p.stopServices(nodeInfo.start_id !== undefined ? { startId: nodeInfo.start_id } : {}).catch(swallow("setup.hub_stop", undefined));
    throw new PrimaryHandshakeError(hs.code ?? "unknown", hs.reason);
  }
  return { nodeInfo, upstream, baseUrl, pairingKey: secret, hubKeyWrite };
}
