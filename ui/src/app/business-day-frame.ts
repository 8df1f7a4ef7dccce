// The business day's controllers over the composition and the shell: the cashbox, the end-of-day screen's two
// controllers and the reports' loader, with the close's confirmation.
import { CashboxCategoriesUi, CashboxUi } from "../controllers/cashbox";
import { userText } from "../infrastructure/errors";
import { BusinessDayUi, EndDayUi, type EndDaySummary } from "../controllers/end-of-day";
import { ReportsUi } from "../controllers/reports";
import type { PinGateUi } from "../controllers/staff";
import type { ShellState, Lifecycle } from "../controllers/shell";
import { validateDocument } from "../domain/documents/registry";
import { emptyBusinessDayState } from "../domain/business-day/fold";
import type { CashboxEntry } from "../domain/cashbox/cashbox";
import { confirmation, CONFIRM_TEXTS } from "../services/app-actions";
import { log } from "../infrastructure/log/log";
import { Observable } from "../shared/observable";
import type { Composition } from "./composition-root";
import { followCollection } from "./follow-collection";

const own = (d: { _id: string }): Record<string, unknown> => {
  const { _id: _gone, _rev: _r, db_name: _n, db_seq: _s, ...rest } = d as Record<string, unknown>;
  return rest;
};

export interface BusinessDayFrameDeps {
  shell: ShellState;
  pinGateUi: PinGateUi;
  lifecycle: () => Lifecycle;
  describe: (e: unknown) => string;
}

export function buildBusinessDayControllers(c: Composition, d: BusinessDayFrameDeps) {
  const s = c.services;
  const notify = (t: string) => d.shell.notify(t);
  const cashboxUi = new CashboxUi({
    entries: followCollection<CashboxEntry>(s.legacy, "cashbox", (doc) => ({ _id: doc._id, ...validateDocument("cashbox", own(doc), "new") })),
    cashbox: s.cashbox,
    gate: { requirePerm: (action, proceed) => d.pinGateUi.requirePerm(action, (actor) => proceed(actor)) },
    kickDrawer: () => s.receiptPrinting.kickCashDrawer(),
    notify,
    describe: d.describe,
  });
  const businessDayUi = new BusinessDayUi({
    businessDay: s.businessDay,
    role: () => d.shell.session.get()?.role ?? null,
    hasSession: () => d.shell.session.get() !== null,
    // Opening and closing the day is the `end` right's, checked like any other gated action.
    gate: { requirePerm: (action, proceed) => d.pinGateUi.requirePerm(action, (actor) => proceed(actor)) },
    reattach: async () => {
      const session = d.shell.session.get();
      if (session !== null) await d.lifecycle().reattach(session);
      return s.legacy.status().lastBootstrap ?? null;
    },
    refreshDashboard: () => undefined,
    notify,
    describe: d.describe,
    log: { warn: (t, e) => log.warn(t, e) },
  });
  const endDayUi = new EndDayUi({
    endDays: followCollection<EndDaySummary>(s.legacy, "endday", (doc) => ({ _id: doc._id, ...validateDocument("endday", own(doc), "new") }) as EndDaySummary),
    archive: s.dayArchive,
    localChecks: (day) => (s.legacy.readModelLayer?.checkProjections().get() ?? []).filter((p) => p.businessDayId === day),
    print: async (summary) => s.receiptPrinting.printEndDay({ _id: summary._id, _rev: "", ...validateDocument("endday", own(summary), "new") }),
    notify,
    describe: d.describe,
    log: { warn: (t, e) => log.warn(t, e) },
  });
  const reportsUi = new ReportsUi({
    reports: s.reports,
    narration: s.narration,
    cashbox: s.cashbox,
    notify,
    describe: d.describe,
    log: { warn: (t, e) => log.warn(t, e) },
  });
  /** The close asks first; a confirmed close runs the business-day controller's. */
  const confirmCloseDay = () =>
    d.shell.pendingConfirm.set(confirmation({ ...CONFIRM_TEXTS.closeBusinessDay, danger: true, onConfirm: () => businessDayUi.closeBusinessDay() }));
  const businessDayState = new Observable(s.legacy.readModelLayer?.businessDayState().get() ?? emptyBusinessDayState());
  let unfollowDay: (() => void) | null = null;
  s.legacy.activeReadModel.subscribe((layer) => {
    unfollowDay?.();
    unfollowDay = layer === null ? (businessDayState.set(emptyBusinessDayState()), null) : layer.businessDayState().subscribe((st) => businessDayState.set(st));
  });
  const cashboxCategoryList = followCollection(s.legacy, "cashbox_categories", (doc) => ({ _id: doc._id, ...validateDocument("cashbox_categories", own(doc), "new") }));
  const cashboxCategoriesUi = new CashboxCategoriesUi({ categories: cashboxCategoryList, service: s.cashboxCategories, notify, describe: (e, context) => userText(e, context) });
  return {
    cashboxUi,
    cashboxCategoriesUi,
    businessDayState,
    cashboxCategoryList,
    cashboxStaff: followCollection(s.legacy, "users", (doc) => ({ _id: doc._id, ...validateDocument("users", own(doc), "new") })),
    businessDayUi,
    endDayUi,
    reportsUi,
    confirmCloseDay,
    /** What the navigation loads when a screen opens. */
    load: (view: "reports" | "cashbox") => (view === "cashbox" ? cashboxUi.loadCashbox() : reportsUi.loadReports()),
  };
}
