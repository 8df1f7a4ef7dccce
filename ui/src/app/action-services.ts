// The application actions that belong to no one screen: the start-up sequence, printing a check, resetting the
// device, changing the role and the caller-ID link, over the shell and the setup controller.
import type { OnboardingUi } from "../controllers/onboarding";
import type { ShellState } from "../controllers/shell";
import type { CheckProjection } from "../domain/check/projection-types";
import { userText } from "../infrastructure/errors";
import { log } from "../infrastructure/log/log";
import { ACTION_TEXTS, callNote, CONFIRM_TEXTS, confirmation, offerLanFirewallFix, type CallerIdLinkStatus, type ResolvedCall } from "../services/app-actions";
import { printableCheck } from "../services/printing";
import type { Composition } from "./composition-root";

export interface AppActionDeps {
  composition: Composition;
  shell: ShellState;
  onboardingUi: OnboardingUi;
  tableName(tableId: string): string | null;
}

export interface AppActions {
  bootstrap(): Promise<void>;
  printCheck(projection: CheckProjection): Promise<void>;
  resetApp(): void;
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
      const printers = await s.printerAdmin.listSaved();
      const printer = printers[0];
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
