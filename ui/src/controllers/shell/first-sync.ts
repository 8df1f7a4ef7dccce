// Whether the device's data has arrived: read from the data layer's status and the hub's remote sync status. The
// staff login waits on it, and the loading screen tells what the data layer is doing meanwhile.
import type { SyncBlock, SyncGate } from "../../shared/sync-gate";

export interface LegacyStatus {
  attached: boolean;
  syncState: string;
  docsPushed: number;
  docsPulled: number;
  docsDenied: number;
  lastDenied: unknown;
  discardedUnsent: unknown;
  lastPushAt: string | null;
  pendingChanges: number | null;
  pendingProjections: number;
  lastError: string | null;
  lastProjectionError: { message: string; at: string } | string | null;
  lastBootstrap: Record<string, unknown> | null;
  conflictsResolved: number;
  settingsLoaded: number;
  attachPhase: string | null;
  initialReplicationDocs: number | null;
}

export const INITIAL_LEGACY_STATUS: LegacyStatus = {
  attached: false, syncState: "kapalı", docsPushed: 0, docsPulled: 0, docsDenied: 0, lastDenied: null, discardedUnsent: null,
  lastPushAt: null, pendingChanges: null, pendingProjections: 0, lastError: null, lastProjectionError: null, lastBootstrap: null,
  conflictsResolved: 0, settingsLoaded: 0, attachPhase: null, initialReplicationDocs: null,
};

/** Members compared one by one, the bootstrap record by its own members. */
export function sameStatus(a: LegacyStatus, b: LegacyStatus): boolean {
  const keys = Object.keys(a) as (keyof LegacyStatus)[];
  if (keys.some((k) => k !== "lastBootstrap" && !Object.is(a[k], b[k]))) return false;
  const x = a.lastBootstrap;
  const y = b.lastBootstrap;
  if (x === null || y === null) return x === y;
  const members = new Set([...Object.keys(x), ...Object.keys(y)]);
  return [...members].every((m) => Object.is(x[m], y[m]));
}

export interface RemoteStatus {
  state?: unknown;
  remoteConfigured?: unknown;
  lastError?: unknown;
}

const asRemote = (r: unknown): RemoteStatus | null => (typeof r === "object" && r !== null ? (r as RemoteStatus) : null);
const textOf = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function firstSyncGate(status: LegacyStatus, remoteRaw: unknown): SyncGate {
  const incomplete = (block: SyncBlock, detail: string | null): SyncGate => ({ complete: false, block, detail });
  if (!status.attached) return incomplete("local-detached", status.lastError);
  if ((status.syncState !== "idle" && status.syncState !== "kapalı") || status.pendingProjections > 0) {
    return status.syncState === "error" ? incomplete("local-failed", status.lastError) : incomplete("local-busy", null);
  }
  const projectionError = status.lastProjectionError;
  if (projectionError !== null) {
    return incomplete("local-failed", typeof projectionError === "string" ? projectionError : projectionError.message);
  }
  const remote = asRemote(remoteRaw);
  if (remote === null || remote.remoteConfigured === false || remote.state === "idle") return { complete: true, block: null, detail: null };
  if (remote.state === "error" || remote.state === "offline") return incomplete("remote-failed", textOf(remote.lastError));
  return incomplete("remote-busy", null);
}

/** Quiet enough to judge the first sync: nothing moving locally, and the remote side settled or absent. */
export function syncQuiet(status: LegacyStatus, remoteRaw: unknown): boolean {
  const local = ["idle", "error", "kapalı"].includes(status.syncState) && status.pendingProjections === 0;
  const remote = asRemote(remoteRaw);
  return local && (remote === null || remote.remoteConfigured === false || ["idle", "error", "offline"].includes(String(remote.state)));
}

export const LOADING_TITLE = "Veriler Senkronize Ediliyor..";

export function loadingStatusText(s: LegacyStatus, primaryStarting: boolean, showCount = true): string {
  switch (s.attachPhase) {
    case "initial-replication":
      return s.initialReplicationDocs !== null && showCount
        ? `İlk veri seti indiriliyor.. (${s.initialReplicationDocs} belge alındı)`
        : "İlk veri seti indiriliyor..";
    case "bootstrap":
      return "Yerel veri seti hazırlanıyor..";
    case "settings":
      return "Ayarlar senkronize ediliyor..";
    case "live-sync":
      if (s.docsPulled === 0 && s.docsPushed === 0 && s.pendingProjections === 0) return "Sunucuyla canlı bağlantı kuruluyor..";
      if (s.pendingProjections > 0) return `Alınan veriler işleniyor.. (${s.docsPulled} belge alındı, ${s.pendingProjections} parti işleniyor)`;
      return `Sunucuyla senkronize ediliyor.. (${s.docsPulled} belge alındı, ${s.docsPushed} belge gönderildi)`;
    case null:
      return primaryStarting ? "Sunucu başlatılıyor.." : "Primary aranıyor..";
    default:
      return "Bağlantı kuruluyor..";
  }
}
