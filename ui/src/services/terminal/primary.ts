// Starting this register's own hub: it then talks to it on the loopback interface like any satellite would,
// under the terminal secret, and a hub that does not answer the handshake is stopped again.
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

export async function startPrimary(p: PrimaryPorts, o: StartPrimaryInput): Promise<PrimarySession> {
  if (!o.tenantId || !o.organizationId) throw new Error(PRIMARY_NEEDS_IDS_TEXT);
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
    await p.stopServices(nodeInfo.start_id !== undefined ? { startId: nodeInfo.start_id } : {}).catch(() => undefined);
    throw new PrimaryHandshakeError(hs.code ?? "unknown", hs.reason);
  }
  // A takeover's hub starts empty and fills from the cloud in history order: its day authority must not answer
  // with each old day in turn meanwhile.
  if (o.generation !== undefined) await p.seedHub?.(baseUrl, secret);
  if (o.cloudSync) await p.startCloudSync();
  p.primaryStarted(upstream);
  return { role: "primary", nodeInfo, upstream, baseUrl, pairingKey: secret, hubKeyWrite };
}
