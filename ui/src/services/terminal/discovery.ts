// Finding a primary on the LAN: relays are never primaries, and of the rest the one with the greatest hub key
// above this register's own wins, so an older primary is never followed.
import { compareHubKeys, type HubKey } from "./hub-key";
import type { HubConnection, PairReply, PrimaryNode } from "./pairing";

export const RELAY_NODE_ROLE = "satellite-relay";
export const LAST_NODE_PROBE_MS = 500;

export interface DiscoveryPorts {
  terminalId: string;
  candidates(timeoutMs?: number): Promise<PrimaryNode[]>;
  discoverOne(): Promise<PrimaryNode>;
  open(baseUrl: string, pairingKey: string | null): HubConnection;
  cachePairingKey(key: string): Promise<void>;
  lastNode(): Promise<PrimaryNode | null>;
  /** Resolves with the value, or with null once the time is up. */
  within<T>(ms: number, work: Promise<T>): Promise<T | null>;
  warn(context: string, detail?: unknown): void;
}

const baseUrl = (n: PrimaryNode) => `http://${n.ip}:${n.port}`;
const sameNode = (a: PrimaryNode, b: PrimaryNode) => a.ip === b.ip && a.port === b.port;

export async function findSuperiorPrimary(
  p: DiscoveryPorts,
  excluded: PrimaryNode | null,
  options: { timeoutMs?: number; ownKey: HubKey; tenantId?: string },
): Promise<PrimaryNode | null> {
  let nodes: PrimaryNode[];
  try {
    nodes = await p.candidates(options.timeoutMs);
  } catch {
    try {
      nodes = [await p.discoverOne()];
    } catch {
      return null;
    }
  }
  nodes = nodes.filter((n) => n.role !== RELAY_NODE_ROLE && !(excluded && sameNode(n, excluded)));
  let best: { node: PrimaryNode; hub: HubKey; key: string | null } | null = null;
  for (const node of nodes) {
    const conn = p.open(baseUrl(node), null);
    if (!conn.pairTerminal) continue;
    let reply: PairReply;
    try {
      reply = await conn.pairTerminal({ terminalId: p.terminalId, name: node.name });
    } catch (e) {
      p.warn("Ana kasa adayı yoklanamadı", e);
      continue;
    }
    if (reply.kind === "unsupported" || !reply.hub) continue;
    if (options.tenantId && reply.tenantId && reply.tenantId !== options.tenantId) continue;
    if (compareHubKeys(reply.hub, options.ownKey) <= 0) continue;
    if (best && compareHubKeys(reply.hub, best.hub) <= 0) continue;
    best = { node, hub: reply.hub, key: reply.kind === "ok" ? reply.pairingKey : null };
  }
  if (!best) return null;
  if (best.key) await p.cachePairingKey(best.key);
  return best.node;
}

/** The last primary again when it answers a keyless handshake quickly and is not superseded; else discovery. */
export async function discoverPrimary(p: DiscoveryPorts): Promise<PrimaryNode> {
  const last = await p.lastNode().catch(() => null);
  if (last) {
    const hs = await p.within(LAST_NODE_PROBE_MS, p.open(baseUrl(last), null).handshake()).catch(() => null);
    if (hs && ((hs.ok && !hs.supersededBy) || (!hs.ok && hs.code === "pairing_rejected"))) return last;
  }
  return p.discoverOne();
}
