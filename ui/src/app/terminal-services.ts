// The payment terminal's services and their wiring: the driver over the runtime's transport, settings, the
// charge with its journal under the day lock, reconciliation recording through the checkout, the password's way
// to satellites; and in the frame, the payment queue whose dialog fills the card-charge slot.
import { CardChargeDialog } from "../controllers/card-charge";
import type { Session, ShellState } from "../controllers/shell";
import { PaymentTerminalSettingsUi, TerminalPaymentUi, type PaymentRequest } from "../controllers/terminal-payment";
import type { BridgeTarget } from "../infrastructure/bridge";
import { reportSwallowed, terminalText, userText } from "../infrastructure/errors";
import { LanHubClient } from "../infrastructure/lan-hub";
import { log } from "../infrastructure/log/log";
import { nativeInposTransport, PaymentTerminalDriver, webInposTransport, type Fetch } from "../infrastructure/payment-terminal";
import { platformRuntime } from "../infrastructure/runtime";
import type { PendingOperationStore } from "../data/outbox";
import type { Checkout } from "../services/checkout";
import type { createLocalDataLayer } from "../services/data-session";
import type { SettingsDocuments } from "../services/printing";
import {
  reconciliationNotice,
  RECONCILE_TEXTS,
  TerminalCharge,
  TerminalPasswordSharing,
  TerminalReconciliation,
  TerminalSettings,
  type PasswordStore,
  type TerminalChargeRequest,
} from "../services/terminal-charge";
import type { Observable } from "../shared/observable";
import type { Timers } from "../shared/timers";

/** The service's production and test hosts: the only ones a direct request may reach (the native build's too). */
export const INPOS_HOSTS = ["api.inpos.example", "test-api.inpos.example"] as const;

const warn = (text: string, failure?: unknown) => log.warn(text, failure);

export interface TerminalServiceDeps {
  target: BridgeTarget;
  fetch: Fetch | null;
  settingsDocuments: SettingsDocuments;
  secure: PasswordStore;
  pendingOperations: PendingOperationStore;
  legacy: ReturnType<typeof createLocalDataLayer>;
  checkout: Checkout;
  timers: Timers;
}

export function composeTerminalServices(d: TerminalServiceDeps) {
  const rt = platformRuntime();
  const transport =
    d.target.kind === "shell"
      ? nativeInposTransport(d.target.invoke)
      : webInposTransport(d.fetch ?? (() => Promise.reject(new Error("fetch yok"))), INPOS_HOSTS);
  const driver = new PaymentTerminalDriver(transport, d.timers);
  const terminalSettings = new TerminalSettings({ store: d.settingsDocuments, secure: d.secure, driver, log: { warn } });
  const legacy = d.legacy;
  const openDayId = legacy.openDay.openDayId;
  const terminalCharge = new TerminalCharge({
    settings: terminalSettings,
    driver,
    journal: d.pendingOperations,
    lock: legacy.businessDayWriteLock,
    dayIsOpen: async (id) => (await openDayId()) === id,
    nowIso: () => rt.clock.nowIso(),
    log: { warn },
  });
  const terminalReconciliation = new TerminalReconciliation({
    journal: d.pendingOperations,
    connection: () => terminalSettings.connection(),
    driver,
    nowMs: () => rt.clock.nowMs(),
    nowIso: () => rt.clock.nowIso(),
    log: { warn },
  });
  terminalReconciliation.setApprovedChargeRecorder((s) => d.checkout.recordReconciledCardPayment(s));
  const terminalPasswordSharing = new TerminalPasswordSharing({ settings: terminalSettings, log: { warn } });
  terminalCharge.setBeforeCharge(() => terminalPasswordSharing.beforeCharge());
  d.checkout.setCardPaymentRecorded((key) => void terminalCharge.recorded(key).catch((e) => warn("[charge] deneme kaydı kapatılamadı", e)));
  return { terminalSettings, terminalCharge, terminalReconciliation, terminalPasswordSharing };
}
export type TerminalServices = ReturnType<typeof composeTerminalServices>;

interface FrameTerminalDeps {
  services: {
    checkout: Checkout;
    terminalCharge: TerminalCharge;
    terminalSettings: TerminalSettings;
    terminalReconciliation: TerminalReconciliation;
    legacy: ReturnType<typeof createLocalDataLayer>;
  };
  sharing: TerminalPasswordSharing;
  slot: Observable<CardChargeDialog | null>;
  shell: ShellState;
  timers: Timers;
}

/** The role a session gives this register, for the password's way between primary and satellites. */
function followRole(shell: ShellState, sharing: TerminalPasswordSharing): void {
  let last: Session | null = null;
  shell.session.subscribe((session) => {
    if (session === last) return;
    last = session;
    if (session === null) return sharing.onStopped();
    const hub = new LanHubClient({ baseUrl: session.baseUrl, pairingKey: session.pairingKey });
    if (session.role === "primary") void sharing.onPrimary(hub);
    else if (session.role === "secondary" || session.role === "satellite") void sharing.onSatellite(hub);
  });
}

/** Reconciles the journal once the data layer is attached; tells the cashier what it settled. */
function reconcileAtStart(d: FrameTerminalDeps): void {
  let done = false;
  d.services.legacy.activeReadModel.subscribe((layer) => {
    if (layer === null || done) return;
    done = true;
    void d.services.terminalReconciliation.reconcilePendingCharges().then(
      (summary) => {
        if (summary.stillPending > 0) log.warn(RECONCILE_TEXTS.stillPendingLog, summary.stillPending);
        const { note, banner } = reconciliationNotice(summary);
        if (note !== null) d.shell.notify(note);
        if (banner !== null) d.shell.notifyError(banner);
      },
      (e: unknown) => {
        log.warn(RECONCILE_TEXTS.failedLog, e);
        d.shell.notifyError(RECONCILE_TEXTS.checkFailed);
      },
    );
  });
}

/** The payment queue over the frame's card-charge slot, routed as the checkout's card handler. */
export function buildTerminalPaymentUi(d: FrameTerminalDeps): TerminalPaymentUi {
  const s = d.services;
  const ui = new TerminalPaymentUi({
    terminal: {
      charge: (request, created, signal) => s.terminalCharge.charge(request as unknown as TerminalChargeRequest, created, signal),
      cancel: async (orderId) => {
        const r = await s.terminalCharge.cancel(orderId);
        return r.status === "race_closed_on_terminal" ? { status: r.status, proof: { ...r.proof } } : r;
      },
      settle: async (request, answer) => {
        const summary = await s.terminalReconciliation.settleGivenUp((request as unknown as TerminalChargeRequest).idempotencyKey, answer);
        const { note, banner } = reconciliationNotice(summary);
        if (note !== null) d.shell.notify(note);
        if (banner !== null) d.shell.notifyError(banner);
      },
    },
    updateDevice: (csn, changes) => s.terminalSettings.updateDevice(csn, changes),
    show: (request: PaymentRequest, callbacks) =>
      d.slot.set(new CardChargeDialog(request, callbacks, { timers: d.timers, describe: (e, c) => userText(e, c), terminalText, log: { warn } })),
    hide: () => d.slot.set(null),
    nowMs: () => d.timers.nowMs(),
    describe: (e) => userText(e),
    log: { warn },
  });
  const toQueue = ui.enqueue("user");
  s.checkout.setCardPaymentHandler((request) => toQueue({ ...request }));
  let hadSession = false;
  d.shell.session.subscribe((session) => {
    if (session === null && hadSession) ui.cancelAll("session_ended");
    hadSession = session !== null;
  });
  followRole(d.shell, d.sharing);
  reconcileAtStart(d);
  return ui;
}

/** The settings page's controller: read-only on a satellite, with the primary's hub and its paired terminals. */
export function buildPaymentTerminalSettingsUi(d: { settings: TerminalSettings; shell: ShellState }): PaymentTerminalSettingsUi {
  const primary = () => d.shell.session.get()?.role === "primary";
  return new PaymentTerminalSettingsUi({
    settings: d.settings,
    isPrimary: primary,
    hub: () => {
      const session = d.shell.session.get();
      return session !== null && primary() ? new LanHubClient({ baseUrl: session.baseUrl, pairingKey: session.pairingKey }) : null;
    },
    notify: (t) => d.shell.notify(t),
    describe: (e) => userText(e),
    log: { warn },
    reportListFailure: (e) => reportSwallowed("lan.terminals_list", e),
  });
}
