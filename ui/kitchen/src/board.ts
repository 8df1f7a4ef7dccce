// The ticket board: polls the gateway one request at a time, shows the cook's changes before the server confirms
// them, marks tickets that arrived since the last list, and keeps the last list while the server is away.
import { describeError, KitchenApiError } from "./errors";
import type { KitchenGateway, SettableStatus } from "./gateway";
import { Store } from "./store";
import type { Ticket } from "./schemas";
import {
  applyOptimistic,
  canChangeStatus,
  findNewTickets,
  groupTickets,
  type LocalChanges,
  pollDelay,
  settleOptimistic,
  type TicketGroups,
} from "./ticket-rules";

export const FRESH_MS = 6_000;
export const ACTION_ERROR_MS = 8_000;
export const CLOCK_TICK_MS = 1_000;

/** The board's time source; the tests and the page's clock stand-in give their own. */
export interface BoardClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemClock: BoardClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => setInterval(run, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export interface BoardState {
  loaded: boolean;
  failures: number;
  online: boolean;
  actionError: string | null;
  freshIds: ReadonlySet<string>;
  pending: ReadonlySet<string>;
  now: number;
  tickets: readonly Ticket[];
  groups: TicketGroups;
  pendingCount: number;
}

export interface TicketBoardOptions {
  gateway: KitchenGateway;
  onNewTickets: (count: number) => void;
  onUnauthorized: () => void;
  /** The current station filter, or undefined for all tickets. */
  printers: () => readonly string[] | undefined;
  clock?: BoardClock;
  isHidden?: () => boolean;
}

export class TicketBoard extends Store<BoardState> {
  private readonly clock: BoardClock;
  private readonly isHidden: () => boolean;
  private serverTickets: readonly Ticket[] = [];
  private changes: LocalChanges = new Map();
  private offset = 0;
  private seq = 0;
  private known: ReadonlySet<string> | null = null;
  private running = false;
  private started = false;
  private inFlight = false;
  /** A poll asked for while one was in flight runs as soon as that one ends. */
  private again = false;
  /** Bumped on a filter change, so a list fetched for the old filter is dropped. */
  private filterGen = 0;
  private pollTimer: unknown = null;
  private tickTimer: unknown = null;
  private errorTimer: unknown = null;
  private readonly freshTimers = new Map<string, unknown>();

  constructor(private readonly options: TicketBoardOptions) {
    const clock = options.clock ?? systemClock;
    const groups = groupTickets([]);
    super({
      loaded: false,
      failures: 0,
      online: false,
      actionError: null,
      freshIds: new Set(),
      pending: new Set(),
      now: clock.now(),
      tickets: [],
      groups,
      pendingCount: 0,
    });
    this.clock = clock;
    this.isHidden = options.isHidden ?? (() => false);
  }

  start(): void {
    if (this.started) return;
    this.started = this.running = true;
    this.tickTimer = this.clock.setInterval(() => this.patch({ now: this.serverNow() }), CLOCK_TICK_MS);
    void this.poll();
  }

  stop(): void {
    this.running = false;
    this.clock.clearTimeout(this.pollTimer);
    this.clock.clearInterval(this.tickTimer);
    this.clock.clearTimeout(this.errorTimer);
    for (const t of this.freshTimers.values()) this.clock.clearTimeout(t);
    this.pollTimer = this.tickTimer = this.errorTimer = null;
    this.freshTimers.clear();
  }

  onStationChange(): void {
    this.known = null;
    this.filterGen += 1;
    this.pollNow();
  }

  onVisibilityChange(): void {
    // A poll in flight already brings the current list.
    if (!this.isHidden() && !this.inFlight) this.pollNow();
  }

  dismissActionError(): void {
    this.clock.clearTimeout(this.errorTimer);
    this.errorTimer = null;
    if (this.get().actionError !== null) this.patch({ actionError: null });
  }

  isPending(ticketId: string): boolean {
    return this.get().pending.has(ticketId);
  }

  async setStatus(ticketId: string, status: SettableStatus): Promise<boolean> {
    const shown = this.get().tickets.find((t) => t.ticketId === ticketId);
    if (!this.running || !shown || this.isPending(ticketId) || !canChangeStatus(shown.status, status)) return false;
    const change = { status, at: new Date(this.serverNow()).toISOString(), settleAfterSeq: null as number | null };
    this.setChanges(new Map(this.changes).set(ticketId, change), {
      pending: new Set(this.get().pending).add(ticketId),
      actionError: null,
    });
    this.clock.clearTimeout(this.errorTimer);
    try {
      await this.options.gateway.setStatus(ticketId, status);
      // The poll that is in flight began before the confirmation; only a later one may drop the change.
      if (this.changes.get(ticketId) === change) change.settleAfterSeq = this.seq + 1;
      this.pollNow();
      return true;
    } catch (e) {
      if (this.changes.get(ticketId) === change) {
        const rest = new Map(this.changes);
        rest.delete(ticketId);
        this.setChanges(rest, {});
      }
      if (e instanceof KitchenApiError && e.kind === "unauthorized") this.unauthorized();
      else if (this.running) this.showError(describeError(e, "status"));
      return false;
    } finally {
      const pending = new Set(this.get().pending);
      pending.delete(ticketId);
      this.patch({ pending });
    }
  }

  private serverNow(): number {
    return this.clock.now() + this.offset;
  }

  private patch(part: Partial<BoardState>): void {
    const next = { ...this.get(), ...part };
    next.online = next.loaded && next.failures === 0;
    this.set(next);
  }

  /** The derived lists are rebuilt only here, when the server's list or the local changes changed. */
  private setChanges(changes: LocalChanges, part: Partial<BoardState>, tickets = this.serverTickets): void {
    if (changes === this.changes && tickets === this.serverTickets) return this.patch(part);
    this.changes = changes;
    this.serverTickets = tickets;
    const shown = applyOptimistic(tickets, changes);
    const groups = groupTickets(shown);
    this.patch({ ...part, tickets: shown, groups, pendingCount: groups.pending.length });
  }

  private pollNow(): void {
    if (!this.running) return;
    if (this.inFlight) {
      this.again = true;
      return;
    }
    void this.poll();
  }

  private async poll(): Promise<void> {
    if (!this.running || this.inFlight) return;
    this.clock.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.inFlight = true;
    this.again = false;
    const seq = ++this.seq;
    const gen = this.filterGen;
    try {
      const reply = await this.options.gateway.listTickets(this.options.printers());
      if (this.running && gen === this.filterGen) this.accept(reply.tickets, reply.serverTime, seq);
      else if (this.running) this.again = true;
    } catch (e) {
      if (e instanceof KitchenApiError && e.kind === "unauthorized") this.unauthorized();
      else if (this.running) this.patch({ failures: this.get().failures + 1 });
    } finally {
      this.inFlight = false;
    }
    if (!this.running) return;
    if (this.again) return void this.poll();
    this.pollTimer = this.clock.setTimeout(() => void this.poll(), pollDelay(this.get().failures, this.isHidden()));
  }

  private accept(tickets: readonly Ticket[], serverTime: string, seq: number): void {
    const server = Date.parse(serverTime);
    this.offset = Number.isNaN(server) ? 0 : server - this.clock.now();
    const fresh = findNewTickets(tickets, this.known);
    this.known = new Set(tickets.map((t) => t.ticketId));
    // An unchanged reply (304) hands back the same array, so nothing is rebuilt unless a change settled.
    const changes = settleOptimistic(tickets, this.changes, seq);
    this.setChanges(changes, { loaded: true, failures: 0, now: this.serverNow() }, tickets);
    if (fresh.length > 0) {
      this.markFresh(fresh);
      this.options.onNewTickets(fresh.length);
    }
  }

  private markFresh(ids: readonly string[]): void {
    const freshIds = new Set(this.get().freshIds);
    for (const id of ids) {
      freshIds.add(id);
      this.clock.clearTimeout(this.freshTimers.get(id));
      this.freshTimers.set(
        id,
        this.clock.setTimeout(() => {
          this.freshTimers.delete(id);
          const rest = new Set(this.get().freshIds);
          rest.delete(id);
          this.patch({ freshIds: rest });
        }, FRESH_MS),
      );
    }
    this.patch({ freshIds });
  }

  private showError(text: string): void {
    this.clock.clearTimeout(this.errorTimer);
    this.patch({ actionError: text });
    this.errorTimer = this.clock.setTimeout(() => {
      this.errorTimer = null;
      this.patch({ actionError: null });
    }, ACTION_ERROR_MS);
  }

  private unauthorized(): void {
    const wasRunning = this.running;
    this.stop();
    if (wasRunning) this.options.onUnauthorized();
  }
}

export function createTickets(options: TicketBoardOptions): TicketBoard {
  return new TicketBoard(options);
}
