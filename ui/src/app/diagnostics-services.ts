// The outbox, its delivery and the diagnostic report over the composition's stores, and the session jobs that
// run them: the outbox flushed to the session's hub every 5 s, the master poll of the diagnostics every 10 s.
import { OperationStore } from "../data/outbox";
import { writeBackup, type BackupFiles } from "../data/projection";
import { Operations, Outbox, AUTO_FLUSH_MS, type OutboxUpstream } from "../services/outbox";
import { DiagnosticsReport, type GatewayAnswer } from "../services/diagnostics";
import { DiagnosticsUi, DiagnosticsReportUi, OutboxDiagnosticsUi, backupFileName, type DashboardHub } from "../controllers/diagnostics";
import type { Session } from "../controllers/shell";
import { LanHubClient, webUpstream } from "../infrastructure/lan-hub";
import { diagnosticsClient } from "../infrastructure/platform-client/platform-client";
import { log, logSnapshot } from "../infrastructure/log/log";
import { reportSwallowed } from "../infrastructure/errors";
import { platformRuntime } from "../infrastructure/runtime";
import type { Readable } from "../shared/observable";
import type { Cancel, Timers } from "../shared/timers";
import type { SecureCredentials } from "../infrastructure/secure-storage";
import type { LocalDatabaseRegistry } from "../infrastructure/pouchdb";
import { APP_VERSION } from "./version";

export const MASTER_POLL_MS = 10_000;

export interface DiagnosticsServiceDeps {
  store: OperationStore;
  deviceId: string;
  runtime: "shell" | "web";
  timers: Timers;
  secure: SecureCredentials;
  platformBase: string;
  /** The relay's gateway around the platform's own: a paired satellite's report goes through its hub. */
  gateway: (direct: { send(r: Record<string, unknown>): Promise<GatewayAnswer> }) => { send(r: Record<string, unknown>): Promise<GatewayAnswer> };
  /** Whether a paired satellite's hub relays its reports. */
  hasRelay: () => boolean;
  legacy: {
    status(): { syncState?: unknown; pendingChanges?: unknown; docsDenied?: unknown; lastPushAt?: unknown; attached?: unknown };
    registry: LocalDatabaseRegistry;
  };
  backups: BackupFiles | null;
  deviceRole: { load(): Promise<{ role: string } | null> };
}

export function composeDiagnostics(d: DiagnosticsServiceDeps) {
  const rt = platformRuntime();
  const operations = new Operations({ store: d.store, deviceId: d.deviceId, nowIso: rt.clock.nowIso, uuid: rt.ids.uuid });
  const outbox = new Outbox({ store: d.store, nowIso: rt.clock.nowIso, timers: d.timers, reportSwallowed });
  const viaRelay = d.gateway(diagnosticsClient(d.platformBase));
  const diagnosticsReport = new DiagnosticsReport({
    release: APP_VERSION,
    labels: () => ({ device: d.deviceId }),
    summary: async () => {
      const s = d.legacy.status();
      const role = await d.deviceRole.load().catch(() => null);
      return {
        appVersion: APP_VERSION,
        runtime: d.runtime,
        deviceState: s.attached === true ? "bağlı" : "bağlı değil",
        deviceKind: role?.role ?? (d.runtime === "web" ? "browser" : "yok"),
        syncState: s.syncState ?? null,
        syncPending: s.pendingChanges ?? null,
        syncDenied: s.docsDenied ?? 0,
        syncLastPushAt: s.lastPushAt ?? null,
      };
    },
    logs: logSnapshot,
    gateway: {
      // A satellite without its hub's relay never reaches the platform on its own: the report waits.
      send: async (report) => {
        const satellite = d.runtime === "shell" && (await d.deviceRole.load().catch(() => null))?.role === "secondary";
        return satellite && !d.hasRelay() ? { kind: "offline" } : viaRelay.send(report as unknown as Record<string, unknown>);
      },
    },
    secure: d.secure,
  });
  // A report kept from an earlier run goes once the application has started.
  const flushPendingAtStart = () => void diagnosticsReport.flushPending().catch((e) => log.warn("[tanı] bekleyen rapor gönderilemedi", e));
  const backup = async (): Promise<string> => {
    if (d.backups === null) throw new Error("Bu ortamda yedek klasörü yok.");
    const file = backupFileName(rt.clock.nowIso());
    await writeBackup(d.legacy.registry, d.backups, file);
    return file;
  };
  return { operations, outbox, diagnosticsReport, flushPendingAtStart, backup };
}
export type DiagnosticsServices = ReturnType<typeof composeDiagnostics>;

/** Which way telemetry leaves the register, told of each session: a satellite's through its hub, a desktop
 * primary's hub forwarding its satellites', none without a session. */
export function relayFollowsSession(
  relay: { onPrimaryStarted(): void; onSatellitePaired(hub: LanHubClient): void; onStopped(): void },
  runtime: "shell" | "web",
): (session: Session | null) => void {
  let last: string | null = null;
  return (session) => {
    const key = session === null ? null : JSON.stringify([session.role, session.baseUrl, session.pairingKey]);
    if (key === last) return;
    last = key;
    if (session?.role === "secondary") relay.onSatellitePaired(new LanHubClient({ baseUrl: session.baseUrl, pairingKey: session.pairingKey }));
    else if (session?.role === "primary" && runtime === "shell") relay.onPrimaryStarted();
    else relay.onStopped();
  };
}

/** The hub a session's outbox delivers to; a browser has none. */
export function hubOf(session: Session): (OutboxUpstream & DashboardHub) | null {
  if (session.role === "browser") return null;
  return new LanHubClient({ baseUrl: session.baseUrl, pairingKey: session.pairingKey });
}
export const browserDashboardHub: DashboardHub = webUpstream;

export interface DiagnosticsUiDeps {
  services: DiagnosticsServices;
  legacy: {
    collectionStats(): Promise<{ name: string; storage: "master" | "memory" | "persistent"; docCount: number }[]>;
    listDocuments(collection: string, limit: number): Promise<{ id: string; fields: Record<string, unknown> }[]>;
  };
  session: () => Session | null;
  upstreamReachable: Readable<boolean> & { set(v: boolean): void };
  refreshOthers: () => Promise<unknown>;
  notify: (text: string) => void;
  describe: (e: unknown) => string;
}

/** The three diagnostics controllers and the session jobs for the lifecycle. */
export function buildDiagnosticsUi(d: DiagnosticsUiDeps) {
  const hub = () => {
    const session = d.session();
    if (session === null) return null;
    return hubOf(session) ?? browserDashboardHub;
  };
  const outboxDiagnosticsUi = new OutboxDiagnosticsUi({
    operations: d.services.operations,
    hub,
    refreshOthers: d.refreshOthers,
    publish: (reachable) => d.upstreamReachable.set(reachable),
    notify: d.notify,
    describe: d.describe,
  });
  const diagnosticsUi = new DiagnosticsUi({
    data: d.legacy,
    flush: (upstream) => d.services.outbox.flush(upstream),
    backup: d.services.backup,
    refreshDashboard: () => outboxDiagnosticsUi.refresh(),
    notify: d.notify,
    describe: d.describe,
    reportPollFailure: (e) => reportSwallowed("diagnostics.master_poll", e),
  });
  const diagnosticsReportUi = new DiagnosticsReportUi({ report: d.services.diagnosticsReport, online: d.upstreamReachable, describe: d.describe });
  /** Started with a session, stopped with it. */
  const sessionJobs = (session: Session, timers: Timers): Cancel => {
    const upstream = hubOf(session);
    const stops: Cancel[] = [];
    if (upstream !== null) stops.push(d.services.outbox.startAutoFlush(upstream, AUTO_FLUSH_MS, () => void outboxDiagnosticsUi.refresh()));
    void outboxDiagnosticsUi.refresh();
    stops.push(timers.every(() => void diagnosticsUi.pollMaster(), MASTER_POLL_MS));
    return () => {
      for (const stop of stops) stop();
      diagnosticsUi.legacyBusy.set(false);
    };
  };
  return {
    outboxDiagnosticsUi,
    diagnosticsUi,
    diagnosticsReportUi,
    sessionJobs,
    flushNow: () => {
      const session = d.session();
      return diagnosticsUi.flushNow(session === null ? null : hubOf(session));
    },
  };
}
