import { z } from "zod";
import { bool, nonNegInt, text, timestampWithOffset } from "../documents/primitives";
import { SchemaViolationError } from "../documents/violation";

export const purgeReport = z.strictObject({
  mode: z.enum(["off", "dry-run", "on"]),
  candidates: nonNegInt,
  deleted: nonNegInt,
  alreadyDeleted: nonNegInt,
  missing: nonNegInt,
  skipped: nonNegInt,
  failed: nonNegInt,
  error: text.optional(),
});
export type PurgeReport = z.infer<typeof purgeReport>;

export function purgeFailed(report: PurgeReport): boolean {
  return report.error !== undefined || report.failed > 0;
}

export const archiveUploadReply = z.strictObject({ created: bool, purge: purgeReport.optional() });

export const cloudHeartbeatReport = z.strictObject({
  reportedAt: timestampWithOffset,
  satellites: z
    .array(z.strictObject({ deviceId: text, name: text, tokenHash: z.string().regex(/^[0-9a-f]{64}$/) }))
    .optional(),
});

export const cloudKitchenDevices = z.strictObject({
  devices: z.array(z.strictObject({ deviceId: text, name: text, createdAt: timestampWithOffset })),
});

export const pairingCode = z.strictObject({ code: text, expiresAt: timestampWithOffset });

export const CONTRACTS = { archiveUploadReply, purgeReport, cloudHeartbeatReport, cloudKitchenDevices, pairingCode };

export type ContractResult<T> = { ok: true; value: T } | { ok: false; error: SchemaViolationError };

/** A reply from outside is used only once it matches its contract. */
export function validateReply<S extends z.ZodType>(contract: string, schema: S, reply: unknown): ContractResult<z.output<S>> {
  const result = schema.safeParse(reply);
  if (result.success) return { ok: true, value: result.data };
  return { ok: false, error: new SchemaViolationError(contract, undefined, result.error.issues) };
}

export const CARD_PAYMENT_WINDOW_MS = 180_000;

/** A guest card payment that may still complete: staff payments on its check wait meanwhile. */
export function isCardPaymentInProgress(
  intent: { status: string; updatedAt?: string | number },
  nowMs: number,
): boolean {
  if (intent.status !== "PROCESSING" && intent.status !== "PROVIDER_APPROVED") return false;
  const updated = typeof intent.updatedAt === "number" ? intent.updatedAt : Date.parse(String(intent.updatedAt));
  return Number.isFinite(updated) && nowMs - updated <= CARD_PAYMENT_WINDOW_MS;
}
