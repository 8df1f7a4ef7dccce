// The payment terminal's services over the in-memory service: settings in a memory document, the password in a
// memory secure store, the journal in a real pending-operation store, virtual time.
import { PendingOperationStore } from "../data/outbox";
import { PaymentTerminalDriver } from "../infrastructure/payment-terminal";
import { BusinessDayLock } from "../services/business-day";
import {
  TerminalCharge,
  TerminalReconciliation,
  TerminalSettings,
  type SettingsStore,
  type TerminalChargeRequest,
  type TerminalSettingsValue,
} from "../services/terminal-charge";
import { FakeInpos } from "./fake-inpos";
import { virtualTime } from "./identity-fakes";
import type { ManualRuntime } from "../infrastructure/runtime";
import { memoryDb } from "./pouch-fixtures";

export const ENABLED_SETTINGS: TerminalSettingsValue = {
  enabled: true,
  url: "https://api.inpos.example",
  email: "kasa@lokanta.example",
  vkn: "1234567890",
  matchId: "m-1",
  devices: [{ csn: "CSN-0001", alias: "Kasa", isActive: true, isDefault: true, matchId: "m-1" }],
};

export function terminalRig(options: { settings?: TerminalSettingsValue | null; password?: string | null; journal?: boolean } = {}) {
  const { rt, timers } = virtualTime();
  const doc = { value: options.settings === undefined ? ENABLED_SETTINGS : options.settings, writes: 0 };
  const store: SettingsStore = {
    value: async () => doc.value,
    change: async (_key, _description, next) => {
      const v = next(doc.value);
      if (v !== null) {
        doc.value = v;
        doc.writes++;
      }
    },
  };
  const secrets = new Map<string, string>();
  if (options.password !== null) secrets.set("inpos_password", options.password ?? "S3cr3t!");
  const order: string[] = [];
  const secure = {
    read: async (n: string) => secrets.get(n) ?? null,
    write: async (n: string, t: string) => {
      order.push(`secure:${n}`);
      secrets.set(n, t);
      return true;
    },
  };
  const warnings: string[] = [];
  const log = { warn: (text: string) => void warnings.push(text) };
  const fake = new FakeInpos();
  const driver = new PaymentTerminalDriver(fake, timers);
  const journal = options.journal === false ? null : new PendingOperationStore(memoryDb("outbox"));
  const settings = new TerminalSettings({ store, secure, driver, log });
  const openDays = new Set(["bd-1"]);
  const lock = new BusinessDayLock();
  const nowIso = () => rt.clock.nowIso();
  const charge = new TerminalCharge({ settings, driver, journal, lock, dayIsOpen: async (d) => openDays.has(d), nowIso, log });
  const reconciliation = journal === null ? null : new TerminalReconciliation({ journal, connection: () => settings.connection(), driver, nowMs: () => rt.clock.nowMs(), nowIso, log });
  return { rt, timers, doc, store, secrets, secure, order, warnings, fake, driver, journal, settings, openDays, lock, charge, reconciliation };
}

export function chargeRequest(attemptId = "att-1", extra: Partial<TerminalChargeRequest> = {}): TerminalChargeRequest {
  return {
    amountKurus: 28000,
    checkId: "check-1",
    no: 7,
    idempotencyKey: `check-1:${attemptId}`,
    items: [{ name: "Adana", quantity: 1, priceKurus: 28000, vat: 10 }],
    subtotalKurus: 28000,
    discountKurus: 0,
    tableLabel: "Masa 7",
    settlement: { checkId: "check-1", attemptId, businessDayId: "bd-1", actorId: "ali", amountKurus: 28000, discountKurus: 0 },
    ...extra,
  };
}

const macrotask = () => new Promise<void>((resolve) => setImmediate(resolve));

/** Advances virtual time in steps until `p` settles, letting the memory database's own jobs run between steps. */
export async function settleOnVirtualTime<T>(rt: ManualRuntime, p: Promise<T>, stepMs = 500, limitMs = 600_000): Promise<T> {
  let done = false;
  const watched = p.finally(() => (done = true));
  for (let spent = 0; !done && spent <= limitMs; spent += stepMs) {
    for (let i = 0; i < 5 && !done; i++) await macrotask();
    if (!done) rt.advance(stepMs);
  }
  return watched;
}
