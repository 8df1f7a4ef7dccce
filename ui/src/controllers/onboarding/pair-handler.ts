// A satellite acting on the outcome of a pairing: another tenant's primary changes nothing; a new hub wipes local
// data only after the reset guard agrees (or a manager confirmed the discard); a refusal shows why.
import type { ResetVerdict, UnsentReport } from "../../services/relay-election";
import { leaveWipedNotice, otherTenantText, SETUP_TEXTS, type NoticeStorage, type SetupFlow } from "../../services/setup-flow";
import type { HubKey, PairOutcome } from "../../services/terminal";

export interface PairFields {
  pairError: string;
  resetBlocked: boolean;
  resetReport: UnsentReport | null;
  satelliteNotRegistered: boolean;
  takeoverRequired: boolean;
}

export interface PairHandlerPorts {
  flow: SetupFlow;
  fields: PairFields;
  tenantSession(): { storeId: string; storeName: string } | null;
  pair(expectedTenant: string | undefined): Promise<PairOutcome>;
  bindLocalData(tenantId: string): Promise<"kept" | "wiped">;
  setDataTenant(tenantId: string, organizationId?: string): void;
  prepareReset(o: { formerPrimary: boolean; baseUrl: string; pairingKey: string }): Promise<ResetVerdict>;
  /** Consumes the manager's discard confirmation. */
  takeDiscardConfirmed(): boolean;
  stopTerminal(): Promise<void>;
  destroyLocalData(): Promise<void>;
  resetAppData(o: { quarantine: boolean }): Promise<void>;
  completeLocalReset(hub: HubKey, o: { force: boolean }): Promise<void>;
  rememberNode(): void;
  establishSession(outcome: Extract<PairOutcome, { ok: true }>): Promise<void>;
  withinRegistrationWindow(): boolean;
  retryDiscoveryLater(ms: number): void;
  session: NoticeStorage;
  warn(context: string, detail: unknown): void;
}

const PASS_THROUGH = [/ayarlar → terminaller/i, /çok fazla eşleştirme/i, /daha yeni bir ana kasa/i];

export async function handlePair(p: PairHandlerPorts): Promise<void> {
  const f = p.fields;
  f.pairError = "";
  f.resetBlocked = false;
  f.resetReport = null;
  const tenant = p.tenantSession();
  let r: PairOutcome;
  try {
    r = await p.pair(tenant?.storeId);
  } catch (e) {
    p.warn("Ana kasaya bağlanılamadı", e);
    f.pairError = e instanceof Error ? e.message : String(e);
    return;
  }
  if (!r.ok) {
    p.warn("Ana kasa el sıkışması başarısız", r.reason);
    await p.flow.transition(r.notRegistered ? "not-registered" : "pair-refused");
    if (r.notRegistered) {
      f.takeoverRequired = false;
      f.pairError = r.reason;
      f.satelliteNotRegistered = true;
      if (p.withinRegistrationWindow()) {
        f.pairError = SETUP_TEXTS.satelliteRegistered;
        f.satelliteNotRegistered = false;
        p.retryDiscoveryLater(10_000);
      }
      return;
    }
    f.pairError =
      r.userMessage ?? (PASS_THROUGH.some((re) => re.test(r.reason)) ? r.reason : r.code ? `${r.reason} (${r.code})` : r.reason);
    return;
  }
  if (tenant && r.tenantId && r.tenantId !== tenant.storeId) {
    p.warn("Ana kasa başka bir işletmeye ait", r.tenantId);
    await p.flow.transition("pair-refused");
    f.pairError = otherTenantText(tenant.storeName);
    return;
  }
  if (!tenant && r.tenantId) {
    if ((await p.bindLocalData(r.tenantId)) === "wiped") {
      leaveWipedNotice(p.session);
      await p.flow.transition("tenant-wiped");
      return;
    }
    p.setDataTenant(r.tenantId, r.organizationId);
  }
  if (r.resetLocalData) {
    if (!p.takeDiscardConfirmed()) {
      const verdict = await p.prepareReset({ formerPrimary: r.formerPrimary, baseUrl: r.baseUrl, pairingKey: r.pairingKey });
      if (!verdict.ok) {
        await p.stopTerminal();
        f.resetBlocked = true;
        f.resetReport = verdict.report ?? null;
        f.pairError = verdict.reason;
        await p.flow.transition("reset-deferred");
        return;
      }
    }
    await p.stopTerminal();
    await p.destroyLocalData();
    await p.resetAppData({ quarantine: r.formerPrimary });
    if (r.hub) await p.completeLocalReset(r.hub, { force: r.forceHubReset });
    await p.flow.transition("paired-new-hub");
    return;
  }
  p.rememberNode();
  await p.flow.transition("paired");
  await p.establishSession(r);
}
