// Which hosts the register prints to: private and loopback addresses of the saved printers only, and the same
// list, canonical, for the native side's allow-list.
export interface SavedPrinter {
  name: string;
  type: string;
  note: string;
  device_port: string;
  mission: string;
}

export const DEFAULT_PORT = 9100;

/** Four decimal parts of 1 to 3 digits, each 0 to 255; null otherwise. */
export function ipv4Parts(text: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (m === null) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((p) => p <= 255) ? parts : null;
}

export function isPrivateAddress(text: string): boolean {
  const p = ipv4Parts(text);
  if (p === null) return false;
  const [a, b] = [p[0]!, p[1]!];
  return a === 10 || a === 127 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168);
}

/** "192.168.001.050" as the native side reads addresses: "192.168.1.50". Other texts stay as they are. */
export function canonicalHost(text: string): string {
  const p = ipv4Parts(text);
  return p === null ? text : p.join(".");
}

/** A printer's address and port; the port is 9100 when missing, not a number or 0. */
export function printerTarget(p: Pick<SavedPrinter, "device_port">): { host: string; port: number; portGiven: boolean } {
  const [hostPart = "", portPart] = p.device_port.split(":");
  const host = hostPart.trim();
  const n = portPart !== undefined && /^\d+$/.test(portPart.trim()) ? Number(portPart.trim()) : 0;
  const valid = Number.isInteger(n) && n >= 1 && n <= 65535;
  return { host, port: valid ? n : DEFAULT_PORT, portGiven: valid };
}

export function allowedPrintHosts(printers: readonly SavedPrinter[]): string[] {
  return [...new Set(printers.map((p) => printerTarget(p).host).filter(isPrivateAddress).map(canonicalHost))];
}

const LOOPBACK = new Set(["127.0.0.1", "127.0.0.0", "127.255.255.255", "::1", "0:0:0:0:0:0:0:1"]);

function inCidr(host: string, entry: string): boolean {
  const m = /^([^/]+)\/(\d{1,2})$/.exec(entry);
  if (m === null) return false;
  const prefix = Number(m[2]);
  const net = ipv4Parts(m[1]!);
  const h = ipv4Parts(host);
  if (net === null || prefix > 32) return false;
  if (prefix === 0) return h !== null;
  if (h === null) return false;
  const num = (p: number[]) => ((p[0]! << 24) | (p[1]! << 16) | (p[2]! << 8) | p[3]!) >>> 0;
  const mask = prefix === 32 ? 0xffffffff : (~((1 << (32 - prefix)) - 1)) >>> 0;
  return ((num(h) & mask) >>> 0) === ((num(net) & mask) >>> 0);
}

export function hostAllowed(host: string, allowed: readonly string[] = [], allowLoopback = true): boolean {
  const h = host.trim().toLowerCase();
  if (h === "") return false;
  if (allowLoopback && (LOOPBACK.has(h) || ipv4Parts(h)?.[0] === 127)) return true;
  const canonical = canonicalHost(h);
  return allowed.some((entry) => {
    const e = entry.trim().toLowerCase();
    return e.includes("/") ? inCidr(canonical, e) : canonicalHost(e) === canonical;
  });
}

/** The native allow-list: each private printer address, with its port when it is not 9100. */
export function nativeAllowlistEntries(printers: readonly SavedPrinter[]): string[] {
  const entries = printers.flatMap((p) => {
    if (p.device_port.trim() === "") return [];
    const t = printerTarget(p);
    if (!isPrivateAddress(t.host)) return [];
    const host = canonicalHost(t.host);
    return [t.portGiven && t.port !== DEFAULT_PORT ? `${host}:${t.port}` : host];
  });
  return [...new Set(entries)];
}
