// Every id a check write carries, made in one place: a retry of one user action must rebuild exactly the ids of
// its first try, so that the repository sees the same events again and records nothing twice.
import { OPERATION_ID_PATTERN } from "../../domain/events/streams";

export interface Digest {
  sha256Hex(text: string): string;
}

export const checkOperationIds = {
  open: (attempt: string) => `${attempt}-open`,
  line: (attempt: string, index: number) => `${attempt}-line-${index}`,
  move: (attempt: string) => `${attempt}-move`,
  reopen: (attempt: string) => `${attempt}-reopen`,
  pay: (attempt: string) => `${attempt}-pay`,
  close: (attempt: string) => `${attempt}-close`,
  reverse: (attempt: string) => `${attempt}-reverse`,
} as const;

export const lineIdOf = (lineOperationId: string) => `line-${lineOperationId}`;
export const paymentIdOf = (attempt: string) => `payment-${checkOperationIds.pay(attempt)}`;
export const checkIdOf = (attempt: string) => `check-${attempt}`;
export const checkEventIdOf = (operationId: string) => `check-event:${operationId}`;

/** Prefixes whose ids are cut shorter than the pattern allows: stored ids of older registers have this length. */
const CUT_TO: Readonly<Record<string, number>> = { pcash: 40 };

export function stableOperationId(prefix: string, value: unknown, digest: Digest): string {
  const hex = digest.sha256Hex(JSON.stringify(value));
  let id = prefix + hex.slice(0, Math.max(0, 64 - prefix.length));
  const cut = CUT_TO[prefix];
  if (cut !== undefined) id = id.slice(0, cut);
  if (!OPERATION_ID_PATTERN.test(id)) {
    throw new Error(`stableOperationId: üretilen operationId geçersiz desende: "${id}".`);
  }
  return id;
}

/** One close id for one check state, whichever register closes it. */
export function closeOperationId(checkId: string, openEventId: string, appliedIds: readonly string[], digest: Digest): string {
  const sorted = [...appliedIds].sort();
  return "close_" + digest.sha256Hex(JSON.stringify([checkId, openEventId, sorted])).slice(0, 56);
}
