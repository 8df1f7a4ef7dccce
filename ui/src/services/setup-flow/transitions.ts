// Every change of a device's role goes through this one table: it decides the next state, which screen shows
// and which role is remembered. The caller performs the data effect (wipe or keep) around the event.

export const SETUP_STATES = ["unregistered", "revoked", "role-select", "primary", "satellite", "web"] as const;
export type SetupState = (typeof SETUP_STATES)[number];

export type SetupScreen = "auth" | "select" | "discover" | null;
export type ScreenEffect = "show" | "reload" | null;
export type RememberedRole = "primary" | "secondary" | null;
export type DataEffect = "wipe" | "keep" | null;

export const SCREEN_OF_STATE: Readonly<Record<SetupState, SetupScreen>> = {
  unregistered: "auth",
  revoked: "auth",
  "role-select": "select",
  satellite: "discover",
  primary: null,
  web: null,
};

export interface TransitionRow {
  event: string;
  from: readonly SetupState[];
  to: SetupState | "same";
  screen: ScreenEffect;
  remember: RememberedRole;
  data: DataEffect;
  reason: string;
}

const ALL = SETUP_STATES;
const ALL_BUT_WEB: readonly SetupState[] = SETUP_STATES.filter((s) => s !== "web");

function r(
  event: string,
  from: readonly SetupState[],
  to: SetupState | "same",
  screen: ScreenEffect,
  remember: RememberedRole,
  data: DataEffect,
  reason: string,
): TransitionRow {
  return { event, from, to, screen, remember, data, reason };
}

export const TRANSITIONS: readonly TransitionRow[] = [
  r("device-adopted", ALL, "role-select", null, null, null, "enrolment by code or account link"),
  r("device-rejected", ["unregistered"], "revoked", null, null, null, "login screen already open"),
  r("device-rejected", ["revoked", "role-select", "primary", "satellite", "web"], "revoked", "show", null, null,
    "a device falls only on a confirmed refusal; back to login"),
  r("primary-device-rejected", ["role-select", "primary", "revoked"], "revoked", null, null, null,
    "confirmed refusal while opening as primary; screen unchanged"),
  r("tenant-wiped", ALL, "unregistered", "reload", null, "wipe", "another tenant's data is wiped"),
  r("no-saved-role", ["role-select"], "role-select", "show", null, null, "no stored role: ask"),
  r("saved-primary-failed", ["role-select", "primary"], "role-select", "show", null, null, "stored primary could not start"),
  r("back-to-select", ["satellite"], "role-select", "show", null, null, "back from discovery"),
  r("web-session", ["role-select"], "web", null, null, null, "the browser works only with a primary enrolment"),
  r("primary-without-device", ALL_BUT_WEB, "unregistered", "show", null, null, "no primary without a platform device"),
  r("primary-started", ["role-select", "primary"], "primary", null, "primary", null, "the primary is the single source of truth"),
  r("takeover-required", ["role-select", "satellite"], "same", null, null, null,
    "becoming primary where another device's hub is known is a takeover"),
  r("takeover-accepted", ALL_BUT_WEB, "primary", null, "primary", null, "takeover needs a manager PIN and the platform's acceptance"),
  r("not-main", ["role-select", "primary"], "satellite", "show", "secondary", null,
    "a demoted primary keeps its record and becomes a satellite"),
  r("not-main-web", ["role-select", "web"], "unregistered", "show", null, null, "a demoted web session leaves its enrolment"),
  r("superseded-at-start", ["role-select"], "satellite", "show", "secondary", null,
    "a newer primary on the LAN: no server, become a satellite"),
  r("superseded", ["primary"], "satellite", "show", "secondary", null, "hand-over notice or a hub with a greater key"),
  r("restore-satellite", ["unregistered"], "satellite", "show", null, null,
    "a registered satellite looks for its primary without the platform"),
  r("choose-satellite", ALL_BUT_WEB, "satellite", "show", null, null, "satellite searches the LAN"),
  r("satellite-registered", ALL_BUT_WEB, "satellite", "show", null, null, "satellite registered with an account"),
  r("paired", ["satellite"], "satellite", null, "secondary", "keep", "reconnecting to the hub its data came from deletes nothing"),
  r("paired-new-hub", ["satellite"], "satellite", "reload", "secondary", "wipe", "a new hub: wipe and resynchronise"),
  r("reset-deferred", ["satellite"], "satellite", "show", null, "keep", "unsent records or a half-done card charge block the wipe"),
  r("pair-refused", ["satellite"], "same", null, null, "keep", "a refused pairing touches no data"),
  r("not-registered", ["satellite"], "same", null, null, "keep",
    "the primary refuses an unregistered satellite; registration is offered"),
];

export type SetupEvent = (typeof TRANSITIONS)[number]["event"];

export const UNDEFINED_TRANSITION_CONTEXT = "Tanımsız kurulum geçişi (#886)";

export class UnknownSetupEventError extends Error {
  override name = "UnknownSetupEventError";
  constructor(readonly event: string) {
    super(`Kurulum olayı tabloda yok: ${event}`);
  }
}

export interface ResolvedTransition {
  row: TransitionRow;
  next: SetupState;
  /** False when no row holds the current state and the event's first row was applied. */
  defined: boolean;
}

/** The first row of the event whose `from` holds the state, else the event's first row (marked undefined). */
export function resolveTransition(state: SetupState, event: string): ResolvedTransition {
  const rows = TRANSITIONS.filter((t) => t.event === event);
  const first = rows[0];
  if (first === undefined) throw new UnknownSetupEventError(event);
  const match = rows.find((t) => t.from.includes(state));
  const row = match ?? first;
  return { row, next: row.to === "same" ? state : row.to, defined: match !== undefined };
}

export interface SetupFlowPorts {
  saveRole(role: { role: "primary"; exposeLan: boolean } | { role: "secondary" }): Promise<void>;
  reload(): void;
  showScreen(screen: SetupScreen): void;
  log: { warn(context: string, detail: unknown): void };
}

export interface TransitionOptions {
  exposeLan?: boolean;
}

/** The setup state machine: the only writer of the state. */
export class SetupFlow {
  #state: SetupState = "unregistered";
  readonly #listeners = new Set<(s: SetupState) => void>();

  constructor(private readonly ports: SetupFlowPorts) {}

  get state(): SetupState {
    return this.#state;
  }

  onChange(listener: (s: SetupState) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  async transition(event: SetupEvent, options: TransitionOptions = {}): Promise<ResolvedTransition> {
    const resolved = resolveTransition(this.#state, event);
    if (!resolved.defined) this.ports.log.warn(UNDEFINED_TRANSITION_CONTEXT, `${this.#state} × ${event}`);
    this.#state = resolved.next;
    for (const l of this.#listeners) l(resolved.next);
    const { remember, screen } = resolved.row;
    if (remember !== null) {
      try {
        await this.ports.saveRole(
          remember === "primary" ? { role: "primary", exposeLan: options.exposeLan ?? true } : { role: "secondary" },
        );
      } catch (e) {
        this.ports.log.warn("Terminal rolü kaydedilemedi", e);
      }
    }
    if (screen === "reload") this.ports.reload();
    else if (screen === "show") this.ports.showScreen(SCREEN_OF_STATE[resolved.next]);
    return resolved;
  }
}
