// The application actions that belong to no one screen: the start-up sequence, printing a check, resetting the
// device, changing the role and the caller-ID link, over the shell and the setup controller.
import type { OnboardingUi } from "../controllers/onboarding";
import type { Session, ShellState } from "../controllers/shell";
import type { CheckProjection } from "../domain/check/projection-types";
import { userText } from "../infrastructure/errors";
import { log } from "../infrastructure/log/log";
import {
  ACTION_TEXTS,
  callNote,
  CONFIRM_TEXTS,
  confirmation,
  localResetRefusal,
  localResetRefusalNote,
  holdLanAndCheckCloud,
  offerLanFirewallFix,
  resetLocalLines,
  type PrimaryWipeHub,
  type CallerIdLinkStatus,
  type ResolvedCall,
} from "../services/app-actions";
import { LanHubClient } from "../infrastructure/lan-hub";
import { printableCheck } from "../services/printing";
import type { Composition } from "./composition-root";

export interface AppActionDeps {
  composition: Composition;
  shell: ShellState;
  onboardingUi: OnboardingUi;
  tableName(tableId: string): string | null;
  /** The primary's cloud replication as its hub reports it (`/_tezgaro/sync-status`). */
  remoteSyncStatus?: (session: Session) => Promise<unknown>;
  /** The primary's hub as a local reset holds its LAN writes and compares it with the cloud. */
  primaryHub?: (session: Session) => PrimaryWipeHub;
  /** Held while the local reset runs: the diagnostics' maintenance buttons wait for it. */
  dataBusy?: { set(busy: boolean): void };
  /** After a local reset, whatever it ended: the diagnostics read the data layer's state again. */
  afterLocalReset?: () => void;
}

export const LOCAL_RESET_TEXTS = {
  partial: (warning: string) => `Yerel veri sıfırlama kısmen tamamlandı — ${warning}`,
  withServer: "Yerel veri sıfırlandı — yerel VE yerel ağ sunucusu (ServerDB) kopyası boşaltıldı.",
  localOnly: "Yerel veri sıfırlandı — settings korundu, diğer koleksiyonlar boşaltıldı (yalnız bu terminalin yerel kopyası).",
  failed: (text: string) => `Yerel veri sıfırlanamadı: ${text}`,
} as const;
const RESOLVED_KEPT_MS = 30 * 24 * 3_600_000;

export interface AppActions {
  bootstrap(): Promise<void>;
  printCheck(projection: CheckProjection): Promise<void>;
  resetApp(): void;
  /** Empties this register's local data but `settings`, after the checks that nothing unsent is lost. */
  resetLocalData(): Promise<void>;
  changeRole(): void;
  /** Offers to open the firewall for satellites while this primary's session lasts on the LAN. */
  offerLanFirewallFix(): Promise<void>;
  /** The caller-ID link's state as the shell shows it. */
  callerIdStatus(): CallerIdLinkStatus | null;
  [name: string]: unknown;
}

export function appActions(d: AppActionDeps): AppActions {
  const c = d.composition;
  const s = c.services;
  const shell = d.shell;
  const onboarding = d.onboardingUi;
  let callerStatus: CallerIdLinkStatus | null = null;
  let callerStop: (() => void) | null = null;

  const ask = (title: string, lines: readonly string[], danger: boolean, onConfirm: () => Promise<void>) =>
    shell.pendingConfirm.set(confirmation({ title, lines, danger, onConfirm: () => void onConfirm() }) as { title: string; message: string; danger: boolean; onConfirm: () => void });

  async function startCallerId(): Promise<void> {
    if (s.runtime !== "shell" || callerStop !== null) return;
    callerStop = s.callerId.subscribe((call: ResolvedCall) => {
      shell.callerId.set({ number: call.number, customer: call.customer, event: call.event });
      shell.notify(callNote(call));
      shell.isCallerModalOpen.set(true);
    });
    callerStatus = await s.callerId.start();
    if (callerStatus.state === "error") log.warn("Arayan numara bağlantısı başlatılamadı", callerStatus.text);
  }

  /** Drops the session and stops this register's own services: the first steps of a reset and a role change. */
  const leaveSession = async () => {
    shell.session.set(null);
    onboarding.forgetSession();
    await s.bridge.stopServices();
  };

  const SESSION_VIEWS = new Set(["staff-login", "home", "dashboard", "order-entry", "payment", "settings", "reports", "cashbox", "end-day"]);
  const offerFirewall = async () => {
    const session = shell.session.get();
    if (session?.role !== "primary") return;
    await offerLanFirewallFix({
      status: () => s.bridge.lanFirewallStatus(),
      allow: () => s.bridge.allowLanFirewall(),
      holds: () => shell.session.get() === session && SESSION_VIEWS.has(shell.viewState.get()),
      confirmOpen: () => shell.pendingConfirm.get() !== null,
      ask: (q) => shell.pendingConfirm.set({ ...q, onConfirm: () => void q.onConfirm() }),
      banner: (t) => shell.notifyError(t),
      note: (t) => shell.notify(t),
      sleep: (ms) => new Promise((resolve) => c.timers.after(resolve, ms)),
      warn: (t, e) => log.warn(t, e),
    });
  };
  // A primary open to the LAN is offered the firewall rule once per session.
  shell.session.subscribe((session) => {
    const node = session?.nodeInfo as { lan_exposed?: unknown } | null | undefined;
    if (session?.role === "primary" && node?.lan_exposed === true) void offerFirewall().catch((e: unknown) => log.warn("Güvenlik duvarı önerisi gösterilemedi", e));
  });

  return {
    offerLanFirewallFix: offerFirewall,
    async bootstrap() {
      await onboarding.loadPlatform();
      if (shell.viewState.get() === "auth") await onboarding.restoreSession();
      // The card-payment routing and the reconciliation of pending charges join with the payment terminal.
      try {
        await s.receiptPrinting.reconcilePendingPrints();
      } catch (e) {
        log.warn("[reconcilePendingPrints] başarısız:", e);
        shell.notifyError(ACTION_TEXTS.pendingPrintsUnchecked);
      }
      await startCallerId().catch((e: unknown) => log.warn("Arayan numara bağlantısı başlatılamadı", e));
      await s.updateUi.checkForUpdate().catch((e: unknown) => log.warn("Güncelleme denetlenemedi", e));
    },

    async printCheck(projection) {
      const table = projection.tableId ? d.tableName(projection.tableId) : null;
      if (table === null) return shell.notify(ACTION_TEXTS.printNoTable);
      const printer = await s.receiptPrinting.billPrinter();
      if (!printer) return shell.notify(ACTION_TEXTS.printNoPrinter);
      try {
        await s.receiptPrinting.printCheck(printer, table, printableCheck(projection, c.timers.nowMs()));
        shell.notify(`Adisyon #${projection.checkNo ?? ""} yazdırıldı.`);
      } catch (e) {
        shell.notify(`Adisyon yazdırılamadı: ${userText(e)}`);
      }
    },

    resetApp() {
      const t = CONFIRM_TEXTS.resetApp;
      ask(t.title, t.lines, true, async () => {
        try {
          await leaveSession();
          await s.legacy.destroyAll();
          await s.bridge.resetAppData({ quarantine: false });
          await s.terminal.forgetKnown();
          await s.deviceRole.clear();
        } catch (e) {
          shell.notifyError(`Sıfırlama tamamlanamadı: ${userText(e)}`);
          return;
        }
        c.reload();
      });
    },

    async resetLocalData() {
      const session = shell.session.get();
      const isPrimary = session?.role === "primary";
      // A failed read counts as no cloud copy: the reset is refused rather than risk the only copy.
      let remote: { state: string } | null = null;
      if (session !== null && isPrimary) {
        try {
          const read = (d.remoteSyncStatus ?? ((x: Session) => new LanHubClient({ baseUrl: x.baseUrl, pairingKey: x.pairingKey }).remoteSyncStatus()))(session);
          const status = (await read) as { state?: unknown; remoteConfigured?: unknown } | null;
          if (status?.remoteConfigured === true) remote = { state: String(status.state ?? "") };
        } catch (e) {
          log.warn("Bulut senkron durumu okunamadı", e);
        }
      }
      const data = s.legacy.status();
      const refusal = localResetRefusal({
        hasSession: session !== null,
        isPrimary,
        data: { attached: data.attached, syncState: String(data.syncState), pendingProjections: data.pendingProjections ?? 0 },
        remote,
      });
      if (refusal !== null) return shell.notify(localResetRefusalNote(refusal));
      ask(CONFIRM_TEXTS.resetLocalData.title, resetLocalLines(isPrimary), true, async () => {
        d.dataBusy?.set(true);
        // The hub's store goes with the wipe: nothing a satellite writes meanwhile, and nothing the cloud lacks.
        const hub = isPrimary && session !== null ? (d.primaryHub ?? ((x: Session) => new LanHubClient({ baseUrl: x.baseUrl, pairingKey: x.pairingKey })))(session) : null;
        if (hub !== null) {
          const refused = await holdLanAndCheckCloud(hub, userText);
          if (refused !== null) {
            shell.notify(localResetRefusalNote(refused));
            d.dataBusy?.set(false);
            return;
          }
        }
        try {
          const r = await s.legacy.endDay();
          shell.notify(r.warning ? LOCAL_RESET_TEXTS.partial(r.warning) : r.remoteCleared ? LOCAL_RESET_TEXTS.withServer : LOCAL_RESET_TEXTS.localOnly);
          try {
            await s.pendingOperations.purgeResolved(new Date(c.timers.nowMs() - RESOLVED_KEPT_MS).toISOString());
          } catch (e) {
            log.warn("pending_operation temizliği başarısız (sıfırlama etkilenmedi):", e);
          }
        } catch (e) {
          shell.notify(LOCAL_RESET_TEXTS.failed(userText(e)));
        } finally {
          if (hub !== null) await hub.setLanWrites(true).catch((e: unknown) => log.warn("Yerel ağ yazmaları yeniden açılamadı", e));
          d.dataBusy?.set(false);
          d.afterLocalReset?.();
        }
      });
    },

    changeRole() {
      const t = CONFIRM_TEXTS.changeRole;
      ask(t.title, t.lines, false, async () => {
        try {
          await leaveSession();
          await s.deviceRole.clear();
          onboarding.showRoleSelect();
        } catch (e) {
          shell.notifyError(`Terminal rolü değiştirilemedi: ${userText(e)}`);
        }
      });
    },

    callerIdStatus: () => callerStatus,
  };
}
