// The PIN gate: every gated operation passes here. When the signed-in member lacks a right, one dialog asks
// another member's PIN; the action runs only if the context it was asked in (store, session, view, table, check)
// is still the same when the PIN arrives.
import { access, perm, type ActionKey, type Actor, type Decision, type Requirement, type ScreenKey } from "../../services/staff";
import { Observable } from "../../shared/observable";
import type { Timers } from "../../shared/timers";

export const GATE_TEXTS = {
  otherPending: "Başka bir personel onayı bekleniyor.",
  superseded: "İşlem daha yeni bir istekle değiştirildi.",
  cancelled: "İşlem personel onayı verilmeden iptal edildi.",
} as const;
export const lockedText = (seconds: number) => `Çok fazla hatalı deneme. ${seconds} saniye bekleyin.`;

export const MAX_PIN_FAILURES = 5;
export const PIN_LOCK_MS = 30_000;

export type GateResult = { executed: true } | { executed: false; message: string };
type Proceed = (actor: Actor | null) => Promise<unknown> | unknown;

export interface GateAuthorization {
  run(requirements: readonly Requirement[], action: Proceed, stillValid: () => boolean): Promise<Decision>;
  runWithPin(requirements: readonly Requirement[], pin: string, action: Proceed, stillValid: () => boolean): Promise<Decision>;
}

interface Pending {
  generation: number;
  key: string;
  requirements: readonly Requirement[];
  proceed: Proceed;
  resolve: (r: GateResult) => void;
  reject: (e: unknown) => void;
}

export class PinGateUi {
  readonly open = new Observable(false);
  readonly error = new Observable("");
  private generation = 0;
  private pending: Pending | null = null;
  private failures = 0;
  private lockedUntil = 0;

  constructor(
    private readonly auth: GateAuthorization,
    private readonly contextKey: () => string,
    /** A refusal shown to the user: the note and the error banner. */
    private readonly report: (message: string) => void,
    private readonly timers: Pick<Timers, "nowMs">,
  ) {}

  async requireGate(requirements: readonly Requirement[], proceed: Proceed): Promise<GateResult> {
    const generation = this.pending?.generation ?? ++this.generation;
    const key = this.contextKey();
    const decision = await this.auth.run(requirements, proceed, () => this.generation === generation && this.contextKey() === key);
    if (decision.kind === "allowed") return { executed: true };
    if (decision.kind === "denied") return this.refuse(decision.message);
    if (this.pending !== null) return { executed: false, message: GATE_TEXTS.otherPending };
    if (this.generation !== generation) return { executed: false, message: GATE_TEXTS.superseded };
    return new Promise<GateResult>((resolve, reject) => {
      this.pending = { generation, key, requirements, proceed, resolve, reject };
      this.error.set("");
      this.open.set(true);
    });
  }

  requireAccess(screen: ScreenKey, proceed: Proceed) {
    return this.requireGate([access(screen)], proceed);
  }

  requirePerm(action: ActionKey, proceed: Proceed) {
    return this.requireGate([perm(action)], proceed);
  }

  requirePerms(actions: readonly ActionKey[], proceed: Proceed) {
    return this.requireGate(actions.map(perm), proceed);
  }

  async submitPin(pin: string): Promise<void> {
    const p = this.pending;
    if (p === null) return;
    const left = this.lockedUntil - this.timers.nowMs();
    if (left > 0) {
      this.error.set(lockedText(Math.ceil(left / 1000)));
      return;
    }
    const stillValid = () => this.pending === p && this.generation === p.generation && this.contextKey() === p.key;
    let decision: Decision;
    try {
      decision = await this.auth.runWithPin(p.requirements, pin, p.proceed, stillValid);
    } catch (e) {
      this.close(p);
      p.reject(e);
      return;
    }
    if (decision.kind === "allowed") {
      this.failures = 0;
      this.close(p);
      p.resolve({ executed: true });
      return;
    }
    this.error.set(decision.message);
    if (decision.reason === "invalid_pin" && ++this.failures >= MAX_PIN_FAILURES) {
      this.failures = 0;
      this.lockedUntil = this.timers.nowMs() + PIN_LOCK_MS;
      this.error.set(lockedText(PIN_LOCK_MS / 1000));
    }
    if (decision.reason === "context_changed" || decision.reason === "no_active_staff") {
      this.close(p);
      p.resolve(this.refuse(decision.message));
    }
  }

  cancelPin(): void {
    const p = this.pending;
    this.generation++;
    this.open.set(false);
    if (p === null) return;
    this.pending = null;
    p.resolve({ executed: false, message: GATE_TEXTS.cancelled });
  }

  private close(p: Pending): void {
    if (this.pending === p) this.pending = null;
    this.open.set(false);
  }

  private refuse(message: string): GateResult {
    this.report(message);
    return { executed: false, message };
  }
}
