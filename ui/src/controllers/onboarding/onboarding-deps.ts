// What the setup controller needs of the services, as the composition root gives it.
import type { StoredDevice } from "../../domain/device/records";
import type { ResetVerdict, UnsentReport } from "../../services/relay-election";
import type { NoticeStorage } from "../../services/setup-flow";
import type { HubKey, PairOutcome, PrimaryNode, PrimarySession, TakeoverPorts } from "../../services/terminal";
import type { Timers } from "../../shared/timers";
import type { enrolInput } from "./roles";

export type EnrolmentView =
  | { kind: "none" }
  | { kind: "active"; device: StoredDevice; verified: boolean }
  | { kind: "rejected"; device: StoredDevice; problem: string; message: string };

export type HandoffAnswer =
  | { kind: "none" }
  | { kind: "error"; message: string }
  | { kind: "code"; code: string; codeVerifier: string; name: string; takeover?: true; satellite?: true };

export interface SessionOut {
  role: "primary" | "secondary" | "browser";
  nodeInfo: unknown;
  upstream: unknown;
  baseUrl: string;
  pairingKey: string | null;
}

/** What the controller needs of the services; the composition root fills it. */
export interface OnboardingDeps {
  runtime: "desktop" | "web";
  timers: Timers;
  session: NoticeStorage;
  reload(): void;
  showView(view: "auth" | "select" | "discover"): void;
  banner(text: string): void;
  notice(text: string): void;
  establishSession(s: SessionOut): void;
  /** The upstream of a browser's session: the cloud database stands where a hub would. */
  webUpstream: unknown;
  dropSession(): void;
  getPlatform(): Promise<string>;
  enrollment: {
    storedState(): Promise<EnrolmentView>;
    refresh(): Promise<EnrolmentView>;
    enroll(input: ReturnType<typeof enrolInput>): Promise<StoredDevice>;
    markNotMain(): Promise<StoredDevice | null>;
    forget(): Promise<void>;
    token(): Promise<string | null>;
  };
  role: { load(): Promise<{ role: "primary"; exposeLan: boolean } | { role: "secondary" } | null>; save(r: { role: "primary"; exposeLan: boolean } | { role: "secondary" }): Promise<void>; clear(): Promise<void> };
  satellite: {
    isRegistered(): Promise<boolean>;
    adopt(token: string): Promise<void>;
    register(input: { code: string; codeVerifier: string; name: string; platform: string; appVersion: string }): Promise<string>;
  };
  tenant: { forgetLegacyHqSession(): Promise<void>; bindLocalData(tenantId: string): Promise<"wiped" | "bound"> };
  isTenantSwitchRefused(e: unknown): boolean;
  /** The code is another kind of device's (a satellite's code where a primary enrols). */
  isKindMismatch(e: unknown): boolean;
  handoff: { start(flags?: { takeover?: boolean; satellite?: boolean }): Promise<{ kind: "opened"; url: string } | { kind: "error"; message: string }>; consumeReturn(): Promise<HandoffAnswer>; consumeReturnUrl(url: string): Promise<HandoffAnswer> };
  /** Desktop: the pending return the native side kept, and its later deliveries. */
  takePendingHandoff(): Promise<string | null>;
  onHandoffReturn(fn: (url: string) => void): () => void;
  openExternal(url: string): Promise<void>;
  signupUrl: string;
  terminal: {
    terminalId: string;
    knownHub(): Promise<HubKey | null>;
    findSuperiorPrimary(excluded: PrimaryNode | null, o: { timeoutMs?: number; ownGeneration?: number; tenantId?: string }): Promise<PrimaryNode | null>;
    discoverPrimary(): Promise<PrimaryNode>;
    pair(node: PrimaryNode, o: { expectedTenant?: string; deferHubUntilReset: boolean }): Promise<PairOutcome>;
    startPrimary(o: { exposeLan: boolean; tenantId: string; organizationId: string; cloudSync: boolean; generation?: number; platformDeviceId?: string }): Promise<PrimarySession>;
    startRequiresTakeover(device: StoredDevice): Promise<boolean>;
    /** The running hub says a newer primary replaced it. */
    superseded(session: PrimarySession): Promise<boolean>;
    syncPrimaryHub(o: { generation: number; platformDeviceId: string }): Promise<void>;
    completeLocalReset(hub: HubKey, o: { force: boolean }): Promise<void>;
    stop(): Promise<void>;
    takeover: Omit<TakeoverPorts<StoredDevice, PrimarySession>, "internetReachable">;
  };
  cloud: { onStateChange(fn: (s: string) => void): () => void; stateText(s: string): string | null; start(): void; stop(): void; waitForTarget(ms: number): Promise<string | null>; checkNow(): Promise<void> };
  data: { setTenantId(id: string | null): void; setOrganizationId(id: string | null): void; destroyAll(): Promise<void> };
  resetAppData(o: { quarantine: boolean }): Promise<void>;
  resetGuard: { prepareReset(o: { formerPrimary: boolean; baseUrl: string; pairingKey: string }): Promise<ResetVerdict>; authorizeDiscard(input: unknown): Promise<string | null> };
  printUnsentReport(report: UnsentReport): Promise<string>;
  reachability: { subscribe(fn: (up: boolean) => void): () => void; start(): void; check(): Promise<void>; onPrimaryStarted(): void; onSatellitePaired(): void; onStopped(): void };
  heartbeat: { onSatellitePaired(): void; onPrimaryStarted(): void; onStopped(): void };
  onOnline(fn: () => void): () => void;
  describe(e: unknown): string;
  log: { warn(context: string, detail?: unknown): void; info(context: string, detail?: unknown): void };
}
