import { z } from "zod";

// Validation must run under a CSP without unsafe-eval: zod may not compile validators with new Function.
z.config({ jitless: true });

export const text = z.string();
export const text1 = z.string().min(1);
/** Zod 4's int() accepts safe integers only. */
export const integer = z.number().int();
export const nonNegInt = integer.min(0);
export const posInt = integer.gt(0);
/** Zod 4's number() refuses NaN and the infinities. */
export const num = z.number();
export const timestamp = z.iso.datetime();
export const timestampWithOffset = z.iso.datetime({ offset: true });
export const date = z.iso.date();
export const currency = z.string().regex(/^[A-Z]{3}$/);
export const bool = z.boolean();

export function numEnum<const T extends readonly number[]>(values: T) {
  return z.union(values.map((v) => z.literal(v)) as unknown as [z.ZodLiteral<T[number]>]);
}

/** A range of numeric enumeration values 0..max. */
export function numRange(max: number) {
  return integer.min(0).max(max);
}
