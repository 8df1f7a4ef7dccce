// The shell: which view shows, the banners, the confirmation dialog and the session. A note set while another
// shows waits its turn (at most three wait, the oldest goes first), and a text already shown or waiting is not
// queued again.
import { Observable } from "../../shared/observable";
import type { ViewState } from "./view-switch";

export interface Session {
  role: "primary" | "secondary" | "browser" | string;
  nodeInfo: unknown;
  upstream: unknown;
  baseUrl: string;
  pairingKey: string | null;
}

export interface PendingConfirm {
  title: string;
  message: string;
  danger: boolean;
  onConfirm: () => void;
}

export const NOTE_QUEUE_LIMIT = 3;
/** Views a satellite is not offered; asking for one lands on `home`. */
const PRIMARY_ONLY_VIEWS: ReadonlySet<string> = new Set(["reports", "end-day"]);

export class ShellState {
  readonly viewState = new Observable<ViewState>("auth");
  readonly errorBanner = new Observable("");
  readonly isKeyboardOpen = new Observable(false);
  readonly settingsCategory = new Observable<string | null>(null);
  readonly reportsCategory = new Observable<string | null>(null);
  readonly isCallerModalOpen = new Observable(false);
  readonly pendingConfirm = new Observable<PendingConfirm | null>(null);
  readonly session = new Observable<Session | null>(null);
  readonly upstreamReachable = new Observable(false);
  readonly internetReachable = new Observable(false);
  /** A usable local network (the primary's network banner); set by the page's network watch. */
  readonly localNetwork = new Observable(true);
  readonly lastActionNote = new Observable("");
  readonly callerId = new Observable<unknown>(null);
  private readonly waiting: string[] = [];
  /** The notes of a kind that is only true of its latest (a send's confirmation), shown or waiting. */
  private readonly latestOfKind = new Map<string, string>();

  setViewState(view: ViewState): void {
    const satellite = this.session.get()?.role === "secondary";
    this.viewState.set(satellite && PRIMARY_ONLY_VIEWS.has(view) ? "home" : view);
  }

  notify(text: string): void {
    if (text === "") return this.clearNote();
    const shown = this.lastActionNote.get();
    if (shown === "") return this.lastActionNote.set(text);
    if (text === shown || this.waiting.includes(text)) return;
    this.waiting.push(text);
    if (this.waiting.length > NOTE_QUEUE_LIMIT) this.waiting.shift();
  }

  /**
   * A note true only of the latest of its kind: it replaces the shown or waiting note of that kind at once, so
   * that a confirmation never names an earlier order's table.
   */
  notifyLatest(kind: string, text: string): void {
    const earlier = this.latestOfKind.get(kind);
    this.latestOfKind.set(kind, text);
    if (earlier !== undefined && earlier !== text) {
      if (this.lastActionNote.get() === earlier) return this.lastActionNote.set(text);
      const at = this.waiting.indexOf(earlier);
      if (at >= 0) {
        this.waiting.splice(at, 1);
        if (this.waiting.includes(text) || this.lastActionNote.get() === text) return;
        this.waiting.splice(at, 0, text);
        return;
      }
    }
    this.notify(text);
  }

  /** Clears the shown note; the next waiting one shows. */
  clearNote(): void {
    this.lastActionNote.set(this.waiting.shift() ?? "");
  }

  queuedNotes(): readonly string[] {
    return [...this.waiting];
  }

  notifyError(text: string): void {
    this.errorBanner.set(text);
  }

  /** A session established: stored, and the staff login shown (its first sync is pending until the attach ends). */
  establishSession(session: Session): void {
    this.session.set(session);
    this.setViewState("staff-login");
  }
}

export interface InterruptFacts {
  view: string;
  confirmOpen: boolean;
  callerOpen: boolean;
  pinOpen: boolean;
  qrPrintOpen: boolean;
  cardPaymentQueued: boolean;
  orderEntrySubmitting: boolean;
  orderEntryUnsaved: boolean;
}

const INTERRUPTIBLE_VIEWS: ReadonlySet<string> = new Set(["auth", "select", "discover", "staff-login", "home", "dashboard"]);

/** Whether a reload for an update may interrupt now: no dialog open, no card payment queued, no work unsaved. */
export function mayInterrupt(f: InterruptFacts): boolean {
  if (f.confirmOpen || f.callerOpen || f.pinOpen || f.qrPrintOpen || f.cardPaymentQueued) return false;
  if (INTERRUPTIBLE_VIEWS.has(f.view)) return true;
  return f.view === "order-entry" && !f.orderEntrySubmitting && !f.orderEntryUnsaved;
}
