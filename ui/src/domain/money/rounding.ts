// Every whole-number rounding in the front end takes halves toward +infinity, as the native fold does, so a
// screen, a slip and a worker never differ by a kuruş.
export function roundHalfUp(value: number): number {
  const r = Math.round(value);
  return r === 0 ? 0 : r;
}

/** Six decimal places, the precision of quantities; never yields -0. */
export function roundQuantity(value: number): number {
  const r = Math.round(value * 1_000_000) / 1_000_000;
  return r === 0 ? 0 : r;
}

/** A kuruş sum: six places first (to drop float noise), then a whole number. */
export function roundKurusSum(value: number): number {
  return roundHalfUp(roundQuantity(value));
}
