// The native commands as the front end calls them: how long a call may take before the screen is told it failed,
// which integer arguments the native reader takes (checked here first, refused as the reader refuses them), and
// which answers are secrets the log must never show.

export type IntegerKind = "u64" | "i64" | "u16";

export interface CommandRow {
  /** How long the front end waits for the answer. */
  limitMs: number;
  /** Integer arguments by their path in the arguments ("options.generation"). */
  integers?: Readonly<Record<string, IntegerKind>>;
  /** The answer (a text, or members named like secrets) is a secret: its value is scrubbed from every log line. */
  secretAnswer?: true;
}

const QUICK = 10_000;
const CALL = 30_000;
const SLOW = 120_000;

export const COMMAND_ROWS: Readonly<Record<string, CommandRow>> = {
  get_platform: { limitMs: QUICK },
  dev_console: { limitMs: QUICK },
  dev_console_enabled: { limitMs: QUICK },
  open_external_url: { limitMs: CALL },
  get_terminal_secret: { limitMs: QUICK, secretAnswer: true },
  take_pending_account_handoff: { limitMs: QUICK },
  band_gateway_connection: { limitMs: QUICK, secretAnswer: true },
  configure_primary_cloud: { limitMs: CALL },
  trigger_primary_cloud_check: { limitMs: CALL },
  trigger_primary_cloud_heartbeat: { limitMs: CALL },
  set_remote_sync: { limitMs: CALL },
  set_telemetry_relay: { limitMs: CALL },
  start_primary_service: { limitMs: SLOW, integers: { "options.generation": "u64" } },
  stop_services: { limitMs: SLOW, integers: { startId: "u64" } },
  update_lan_hub: { limitMs: CALL, integers: { generation: "u64" } },
  discover_primary_service: { limitMs: SLOW },
  discover_primary_candidates: { limitMs: SLOW, integers: { timeoutSecs: "u64", timeoutMs: "u64" } },
  discover_active_sync_target: { limitMs: SLOW, integers: { timeoutSecs: "u64" } },
  discover_satellite_peers: { limitMs: SLOW, integers: { timeoutSecs: "u64" } },
  advertise_satellite_presence: { limitMs: CALL },
  stop_satellite_presence: { limitMs: CALL },
  get_secure_storage_key: { limitMs: QUICK, secretAnswer: true },
  lan_firewall_status: { limitMs: CALL },
  allow_lan_firewall: { limitMs: SLOW },
  caller_id_start: { limitMs: CALL },
  caller_id_status: { limitMs: QUICK },
  network_status: { limitMs: CALL },
  get_local_ip: { limitMs: CALL },
  reset_app_data: { limitMs: SLOW },
  printer_discover: { limitMs: SLOW, integers: { timeoutMs: "u64" } },
  printer_send: { limitMs: CALL },
  printer_status: { limitMs: CALL, integers: { port: "u16" } },
  printer_allowlist_set: { limitMs: QUICK },
  inpos_login: { limitMs: SLOW, secretAnswer: true },
  inpos_list_matches: { limitMs: SLOW },
  inpos_add_order: { limitMs: SLOW },
  inpos_delete_order: { limitMs: SLOW },
  inpos_get_order_by_id: { limitMs: SLOW },
  inpos_get_orders: { limitMs: SLOW, integers: { no: "i64", pageNumber: "i64", pageSize: "i64" } },
  calendar_list_reservations: { limitMs: SLOW },
  mobile_update_check: { limitMs: CALL },
  mobile_update_download: { limitMs: 30 * 60_000 },
  mobile_update_install: { limitMs: SLOW },
  mobile_update_can_install: { limitMs: QUICK },
  mobile_update_open_install_settings: { limitMs: QUICK },
};

/** A command the table does not list (a later one) still gets a limit. */
export const UNLISTED_ROW: CommandRow = { limitMs: CALL };

export function commandRow(command: string): CommandRow {
  return Object.hasOwn(COMMAND_ROWS, command) ? COMMAND_ROWS[command]! : UNLISTED_ROW;
}

const RANGES: Record<IntegerKind, [bigint, bigint]> = {
  u64: [0n, 2n ** 64n - 1n],
  i64: [-(2n ** 63n), 2n ** 63n - 1n],
  u16: [0n, 65_535n],
};

function valueAt(args: Record<string, unknown>, path: string): unknown {
  let v: unknown = args;
  for (const key of path.split(".")) {
    if (typeof v !== "object" || v === null || !Object.hasOwn(v, key)) return undefined;
    v = (v as Record<string, unknown>)[key];
  }
  return v;
}

/**
 * The native reader's refusal of the first integer argument that is a number but no integer of its kind, in the
 * reader's own words; null when every one passes. Other kinds of value are the reader's to refuse.
 */
export function integerRefusal(command: string, args: Record<string, unknown>): string | null {
  for (const [path, kind] of Object.entries(commandRow(command).integers ?? {})) {
    const v = valueAt(args, path);
    if (typeof v !== "number") continue;
    const key = path.split(".")[0]!;
    const refuse = (reason: string) => `invalid args \`${key}\` for command \`${command}\`: ${reason}`;
    // Beyond 2^64 the JSON text of a whole number no longer reads as an integer on the native side either.
    if (!Number.isInteger(v) || Math.abs(v) >= 2 ** 64) {
      return refuse(`invalid type: floating point \`${String(v)}\`, expected ${kind}`);
    }
    const [low, high] = RANGES[kind];
    const n = BigInt(v);
    if (n < low || n > high) return refuse(`invalid value: integer \`${String(v)}\`, expected ${kind}`);
  }
  return null;
}
