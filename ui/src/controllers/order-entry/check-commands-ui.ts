// The table-move and check-reopen controllers: each asks the PIN gate for its right, hands the service a new
// attempt id and notes its answer.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { MoveRequest, ReopenRequest } from "../../services/checks";
import type { Actor, Requirement } from "../../services/staff";
import { perm } from "../../services/staff";
import { COMMAND_TEXTS } from "../../services/checks";
import { Observable, type Readable } from "../../shared/observable";

type Gate = { requireGate(requirements: readonly Requirement[], proceed: (actor: Actor | null) => unknown): Promise<{ executed: true } | { executed: false; message: string }> };
interface NamedTable {
  _id: string;
  name: string;
}

export const CHECK_COMMAND_TEXTS = {
  moveContextGone: "Taşıma bağlamı artık geçerli değil.",
  noOpenCheck: (table: string) => `${table}: artık açık bir hesap yok — taşıma iptal edildi.`,
  moveFailed: (text: string) => `Masa taşınamadı: ${text}`,
  checkGone: "Hesap artık bulunamıyor — yeniden açma iptal edildi.",
  reopenRefused: "Hesap yeniden açma yetkilendirilmedi.",
} as const;

export interface CheckCommandsDeps {
  gate: Gate;
  tables: Readable<readonly NamedTable[]>;
  /** The table's open check of the open business day, if any. */
  workableCheck: (tableId: string) => CheckProjection | null;
  projectionById: (checkId: string) => CheckProjection | null;
  transfer: { moveTable(r: MoveRequest): Promise<string> };
  reopen: { reopenCheck(r: ReopenRequest): Promise<string> };
  deviceId: string;
  uuid: () => string;
  notify: (text: string) => void;
  refreshDashboard: () => void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class TableTransferUi {
  readonly sourceTable = new Observable<NamedTable | null>(null);
  readonly sourceCheck = new Observable<CheckProjection | null>(null);
  readonly emptyTables = new Observable<readonly NamedTable[]>([]);
  readonly open = new Observable(false);

  constructor(private readonly d: CheckCommandsDeps) {}

  /** Offers every other table without a workable open check. */
  begin(tableId: string): void {
    const table = this.d.tables.get().find((t) => t._id === tableId) ?? null;
    this.sourceTable.set(table);
    this.sourceCheck.set(table === null ? null : this.d.workableCheck(table._id));
    this.emptyTables.set(this.d.tables.get().filter((t) => t._id !== tableId && this.d.workableCheck(t._id) === null));
    this.open.set(table !== null);
  }

  cancel(): void {
    this.open.set(false);
    this.sourceTable.set(null);
    this.sourceCheck.set(null);
  }

  async confirmMoveTo(target: NamedTable): Promise<void> {
    try {
      const r = await this.d.gate.requireGate([perm("moveTable")], async (actor) => {
        const source = this.sourceTable.get();
        if (source === null) return this.d.notify(CHECK_COMMAND_TEXTS.moveContextGone);
        const check = this.d.workableCheck(source._id);
        if (check === null) return this.d.notify(CHECK_COMMAND_TEXTS.noOpenCheck(source.name));
        this.d.notify(
          await this.d.transfer.moveTable({
            fromTable: source,
            toTable: target,
            projection: check,
            toTableHasOpenCheck: this.d.workableCheck(target._id) !== null,
            terminalId: this.d.deviceId,
            actorId: actor?.name ?? check.ownerId ?? this.d.deviceId,
            attemptId: this.d.uuid(),
          }),
        );
        this.cancel();
        this.d.refreshDashboard();
      });
      if (!r.executed) this.d.notify(r.message);
    } catch (e) {
      this.d.notify(CHECK_COMMAND_TEXTS.moveFailed(message(e)));
    }
  }
}

export class CheckReopenUi {
  constructor(private readonly d: CheckCommandsDeps) {}

  /** The answer is also the caller's: the reports' reopen dialog stays open on a refusal and shows its text. */
  async reopenCheck(checkId: string, reason: string): Promise<{ ok: boolean; message: string }> {
    let outcome: { ok: boolean; message: string } = { ok: false, message: CHECK_COMMAND_TEXTS.reopenRefused };
    const r = await this.d.gate.requireGate([perm("reopenCheck")], async (actor) => {
      const p = this.d.projectionById(checkId);
      if (p === null) {
        outcome = { ok: false, message: CHECK_COMMAND_TEXTS.checkGone };
        return this.d.notify(outcome.message);
      }
      const other = p.tableId !== null && (this.d.workableCheck(p.tableId)?.checkId ?? checkId) !== checkId;
      const by = actor?.name ?? this.d.deviceId;
      const text = await this.d.reopen.reopenCheck({ checkId, projection: p, tableHasOtherOpenCheck: other, terminalId: this.d.deviceId, actorId: by, approvedBy: by, reason, attemptId: this.d.uuid() });
      outcome = { ok: text === COMMAND_TEXTS.reopened(p.checkNo), message: text };
      this.d.notify(text);
    });
    if (!r.executed) {
      outcome = { ok: false, message: r.message || CHECK_COMMAND_TEXTS.reopenRefused };
      this.d.notify(outcome.message);
    }
    this.d.refreshDashboard();
    return outcome;
  }
}
