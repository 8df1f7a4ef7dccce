// The payment screen's controller: the check being paid, the card mode, and the gated payment, close, reversal
// and empty-QR-check cleaning. Each operation keeps one attempt id per retry key until it succeeds, so a retry
// after an unclear failure writes nothing twice.
import type { CheckProjection, ProjectedPayment } from "../../domain/check/projection-types";
import { isCardPaymentInProgress } from "../../domain/contracts/contracts";
import { formatKurus } from "../../domain/money/amounts";
import type { ActionKey, Actor, Requirement } from "../../services/staff";
import { access, perm } from "../../services/staff";
import { Observable, type Readable } from "../../shared/observable";
import { PaymentDraftUi } from "./payment-draft-ui";

export type CardMode = "device" | "record";
export type PayMethod = "cash" | "card" | "coupon" | "gift";
type TextResult = { ok: boolean; message: string };
interface NamedTable {
  _id: string;
  name: string;
}

export const PAYMENT_UI_TEXTS = {
  contextGone: "Ödeme bağlamı artık geçerli değil.",
  closedElsewhere: "Bu hesap başka bir terminalde kapatıldı.",
  cardInProgress: (m: number) =>
    `Misafir bu hesabı şu an kartla ödüyor (${formatKurus(m)}). Ödeme sonuçlanana kadar bekleyin (en çok birkaç dakika); aksi halde çift tahsilat olabilir.`,
  noEmptyQr: "Temizlenecek boş QR adisyonu yok.",
  cleaned: (n: number) => `${n} boş QR adisyonu temizlendi.`,
  cleanedPart: (n: number, m: number) => `${n} boş QR adisyonu temizlendi, ${m} tanesi kapatılamadı.`,
  cardModeUnread: "Kart ödeme kipi okunamadı",
  unknownTable: "Bilinmeyen",
} as const;

/** Each gated operation: the rights it needs and the note when the gate does not run it. */
const OPERATIONS = {
  open: { rights: () => [access("store"), perm("payment")], refused: "Ödeme ekranı yetkilendirilmedi." },
  pay: {
    rights: (o: { discount: boolean; gift: boolean }) =>
      (["payment", ...(o.discount ? ["discount"] : []), ...(o.gift ? ["giveFree"] : [])] as ActionKey[]).map(perm),
    refused: "Ödeme yetkilendirilmedi.",
  },
  close: { rights: () => [perm("payment")], refused: "Hesap kapatma yetkilendirilmedi." },
  reverse: { rights: () => [perm("undoPayment")], refused: "Ödeme geri alma yetkilendirilmedi." },
  clean: { rights: () => [perm("cancelCheck")], refused: "Temizlik yetkilendirilmedi." },
} as const;

export const retryKeys = {
  pay: (checkId: string, method: string, amount: number, discount: number, tip: number | undefined) => `pay:${checkId}:${method}:${amount}:${discount}:${tip ?? 0}`,
  close: (checkId: string) => `close:${checkId}`,
  reverse: (checkId: string, paymentId: string, amount: number) => `reverse:${checkId}:${paymentId}:${amount}`,
} as const;

export interface QrIntent {
  checkId: string;
  status: string;
  updatedAt?: string | number;
  amountKurus: number;
}
export interface QrOrder {
  checkId: string;
  status: string;
}

export interface PaymentUiDeps {
  gate: { requireGate(requirements: readonly Requirement[], proceed: (actor: Actor | null) => unknown): Promise<{ executed: true } | { executed: false; message: string }> };
  checkout: {
    recordCheckPayment(table: NamedTable | null, p: CheckProjection, method: PayMethod, amount: number, discount: number, actorId: string, attemptId: string, tip?: number, expectedCardMode?: CardMode): Promise<TextResult>;
    closeCheck(table: NamedTable | null, p: CheckProjection, actorId: string, attemptId: string): Promise<TextResult>;
    discardEmptyCheck(table: NamedTable | null, p: CheckProjection, actorId: string, attemptId: string): Promise<TextResult>;
  };
  reversal: {
    reversePayment(r: { checkId: string; projection: CheckProjection; targetPayment: ProjectedPayment; amountKurus: number; reason: string; terminalId: string; actorId: string; attemptId: string }): Promise<TextResult>;
  };
  readCardMode: () => Promise<CardMode>;
  projections: Readable<readonly CheckProjection[]>;
  projectionById: (checkId: string) => CheckProjection | null;
  intents: () => readonly QrIntent[];
  qrOrders: () => readonly QrOrder[];
  tableById: (id: string) => NamedTable | null;
  print: {
    autoPrintPayment(table: string, p: CheckProjection): Promise<string>;
    autoPrintPartialPayment(table: string, p: CheckProjection, payment: { method: PayMethod; amountKurus: number }, remainingKurus: number): Promise<string>;
  };
  deviceId: string;
  uuid: () => string;
  nowMs: () => number;
  setView: (view: "payment" | "dashboard") => void;
  notify: (text: string) => void;
  refreshDashboard: () => void;
  warn: (text: string, failure?: unknown) => void;
}

const spaced = (a: string, b: string) => (b === "" ? a : `${a} ${b.trim()}`);

export class PaymentUi {
  readonly table = new Observable<NamedTable | null>(null);
  readonly checkId = new Observable<string | null>(null);
  readonly projection = new Observable<CheckProjection | null>(null);
  readonly cardMode = new Observable<CardMode | null>(null);
  readonly reviewKurus = new Observable(0);
  readonly emptyQrChecks = new Observable<readonly CheckProjection[]>([]);
  /** The screen's draft of the payment being taken. */
  readonly draft: PaymentDraftUi = new PaymentDraftUi(this);
  private readonly attempts = new Map<string, string>();
  private closing = false;
  private seenInReadModel = false;
  private cardRequest = 0;

  constructor(private readonly d: PaymentUiDeps) {
    d.projections.subscribe(() => this.follow());
  }

  private follow(): void {
    const id = this.checkId.get();
    const next = id === null ? null : this.d.projectionById(id);
    if (next !== null) this.seenInReadModel = true;
    // Until the read model has the check, the projection handed to `open` stands.
    if (next !== null || this.seenInReadModel || id === null) this.projection.set(next);
    this.reviewKurus.set(id === null ? 0 : this.d.intents().filter((i) => i.checkId === id && i.status === "REVIEW").reduce((s, i) => s + i.amountKurus, 0));
    this.emptyQrChecks.set(this.findEmptyQrChecks());
    this.leaveIfClosedElsewhere();
  }

  private findEmptyQrChecks(): CheckProjection[] {
    const ordered = new Set(this.d.qrOrders().filter((o) => o.status !== "CANCELLED").map((o) => o.checkId));
    return this.d.projections
      .get()
      .filter((p) => p.status === "open" && p.ownerId === "qr-menu" && p.lines.length === 0 && p.payments.length === 0 && p.subtotalKurus === 0 && !ordered.has(p.checkId));
  }

  private async gated(op: keyof typeof OPERATIONS, requirements: readonly Requirement[], run: (actor: Actor | null) => Promise<void>): Promise<void> {
    const result = await this.d.gate.requireGate(requirements, run);
    if (!result.executed) this.d.notify(result.message || OPERATIONS[op].refused);
  }

  private attemptFor(key: string): string {
    let id = this.attempts.get(key);
    if (id === undefined) {
      id = this.d.uuid();
      this.attempts.set(key, id);
    }
    return id;
  }

  async open(p: CheckProjection): Promise<void> {
    await this.gated("open", OPERATIONS.open.rights(), async () => {
      const table = p.tableId === null ? null : this.d.tableById(p.tableId);
      this.table.set(table ?? { _id: p.tableId ?? "", name: p.tableId ?? PAYMENT_UI_TEXTS.unknownTable });
      this.checkId.set(p.checkId);
      this.attempts.clear();
      this.seenInReadModel = false;
      this.projection.set(p);
      this.follow();
      this.cardMode.set(null);
      void this.refreshCardMode();
      this.d.setView("payment");
    });
  }

  back(): void {
    this.table.set(null);
    this.checkId.set(null);
    this.projection.set(null);
    this.attempts.clear();
    this.d.setView("dashboard");
  }

  leaveIfClosedElsewhere(): void {
    if (this.closing || this.checkId.get() === null) return;
    const p = this.projection.get();
    if (p !== null && p.status !== "closed") return;
    this.d.notify(PAYMENT_UI_TEXTS.closedElsewhere);
    this.back();
  }

  private actorId(actor: Actor | null, p: CheckProjection | null): string {
    return actor?.name ?? p?.ownerId ?? this.d.deviceId;
  }

  /** The context check every money operation makes first: table and projection, and no guest paying by card. */
  private blocked(): string | null {
    const p = this.projection.get();
    if (this.table.get() === null || p === null) return PAYMENT_UI_TEXTS.contextGone;
    const now = this.d.nowMs();
    const busy = this.d.intents().find((i) => i.checkId === p.checkId && isCardPaymentInProgress(i, now));
    return busy === undefined ? null : PAYMENT_UI_TEXTS.cardInProgress(busy.amountKurus);
  }

  async recordPayment(method: PayMethod, amountKurus: number, discountKurus: number, tipKurus?: number): Promise<void> {
    const rights = OPERATIONS.pay.rights({ discount: discountKurus > 0, gift: method === "gift" });
    await this.gated("pay", rights, async (actor) => {
      const stop = this.blocked();
      if (stop !== null) return this.d.notify(stop);
      const p = this.projection.get()!;
      const table = this.table.get();
      const key = retryKeys.pay(p.checkId, method, amountKurus, discountKurus, tipKurus);
      const mode = method === "card" ? (this.cardMode.get() ?? undefined) : undefined;
      const result = await this.d.checkout.recordCheckPayment(table, p, method, amountKurus, discountKurus, this.actorId(actor, p), this.attemptFor(key), tipKurus, mode);
      if (!result.ok) {
        if (method === "card") void this.refreshCardMode({ keep: true });
        return this.d.notify(result.message);
      }
      this.attempts.delete(key);
      const remaining = Math.max(0, p.remainingKurus - amountKurus - discountKurus);
      // A payment that settles the check is no partial one: its receipt prints when the check is closed.
      const printed = remaining > 0 ? await this.d.print.autoPrintPartialPayment(table?.name ?? "", p, { method, amountKurus }, remaining).catch(() => "") : "";
      this.d.notify(spaced(result.message, printed));
    });
  }

  async close(): Promise<void> {
    await this.gated("close", OPERATIONS.close.rights(), async (actor) => {
      const stop = this.blocked();
      if (stop !== null) return this.d.notify(stop);
      const p = this.projection.get()!;
      const table = this.table.get();
      const key = retryKeys.close(p.checkId);
      this.closing = true;
      try {
        const result = await this.d.checkout.closeCheck(table, p, this.actorId(actor, p), this.attemptFor(key));
        if (!result.ok) return this.d.notify(result.message);
        this.attempts.delete(key);
        const printed = await this.d.print.autoPrintPayment(table?.name ?? "", p).catch(() => "");
        this.d.notify(spaced(result.message, printed));
        this.back();
      } finally {
        this.closing = false;
      }
    });
    this.d.refreshDashboard();
  }

  async reversePayment(payment: ProjectedPayment, reason: string): Promise<void> {
    await this.gated("reverse", OPERATIONS.reverse.rights(), async (actor) => {
      const stop = this.blocked();
      if (stop !== null) return this.d.notify(stop);
      const p = this.projection.get()!;
      const key = retryKeys.reverse(p.checkId, payment.paymentId, payment.amountKurus);
      const result = await this.d.reversal.reversePayment({
        checkId: p.checkId,
        projection: p,
        targetPayment: payment,
        amountKurus: payment.amountKurus,
        reason,
        terminalId: this.d.deviceId,
        actorId: this.actorId(actor, p),
        attemptId: this.attemptFor(key),
      });
      if (result.ok) this.attempts.delete(key);
      this.d.notify(result.message);
    });
  }

  async cleanEmptyQrChecks(): Promise<void> {
    await this.gated("clean", OPERATIONS.clean.rights(), async (actor) => {
      const empty = this.findEmptyQrChecks();
      if (empty.length === 0) return this.d.notify(PAYMENT_UI_TEXTS.noEmptyQr);
      let failed = 0;
      for (const p of empty) {
        const table = p.tableId === null ? null : this.d.tableById(p.tableId);
        const r = await this.d.checkout.discardEmptyCheck(table, p, actor?.name ?? this.d.deviceId, `discard-${p.checkId}`).catch(() => ({ ok: false, message: "" }));
        if (!r.ok) failed++;
      }
      const done = empty.length - failed;
      this.d.notify(failed === 0 ? PAYMENT_UI_TEXTS.cleaned(done) : PAYMENT_UI_TEXTS.cleanedPart(done, failed));
      this.emptyQrChecks.set(this.findEmptyQrChecks());
    });
  }

  /** Reads the card mode; only the newest answer counts. `keep` leaves the old mode shown while asking. */
  async refreshCardMode(o: { keep?: boolean } = {}): Promise<void> {
    const request = ++this.cardRequest;
    if (o.keep !== true) this.cardMode.set(null);
    try {
      const mode = await this.d.readCardMode();
      if (request === this.cardRequest) this.cardMode.set(mode);
    } catch (e) {
      if (request === this.cardRequest) this.cardMode.set(null);
      this.d.warn(PAYMENT_UI_TEXTS.cardModeUnread, e);
    }
  }

  notifyInfo(text: string): void {
    this.d.notify(text);
  }

  /** The attempt id a retry key holds now; none once its operation succeeded. */
  attemptOf(key: string): string | undefined {
    return this.attempts.get(key);
  }
}
