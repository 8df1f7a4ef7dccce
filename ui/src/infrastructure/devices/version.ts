// Version texts the updaters compare: exactly three dot-separated numbers of 1 to 6 digits.

export type Version = readonly [number, number, number];

export function parseVersion(text: string): Version | null {
  const m = /^(\d{1,6})\.(\d{1,6})\.(\d{1,6})$/.exec(text.trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

/** Negative, zero or positive as a is older, equal or newer than b; null when either cannot be compared. */
export function compareVersions(a: string, b: string): number | null {
  const x = parseVersion(a);
  const y = parseVersion(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i]! - y[i]!;
  return 0;
}

export function isNewer(candidate: string, installed: string): boolean {
  const c = compareVersions(candidate, installed);
  return c !== null && c > 0;
}
