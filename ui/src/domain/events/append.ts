import { sameContent, upgradeCheckEventToV2, type CheckIdentity, type LooseEvent } from "./upgrade";

export class OperationConflictError extends Error {
  override readonly name = "OperationConflictError";
  constructor(
    readonly operationId: string,
    readonly stored: LooseEvent,
    readonly incoming: LooseEvent,
  ) {
    super(`İşlem çakışması: ${operationId} başka bir içerikle zaten kayıtlı.`);
  }
}

export const LOCAL_IDENTITY: CheckIdentity = { tenantId: "local", locationId: "local", currency: "TRY" };

/** A version-2 check event as the appending code stores it: missing identity members come from the session. */
export function completeCheckEvent(event: LooseEvent, identity: CheckIdentity = LOCAL_IDENTITY): LooseEvent {
  const upgraded = upgradeCheckEventToV2(event, identity);
  if (event.schemaVersion === 1) return upgraded;
  const out: LooseEvent = {
    ...upgraded,
    tenantId: upgraded.tenantId ?? identity.tenantId,
    locationId: upgraded.locationId ?? identity.locationId,
    currency: upgraded.currency ?? identity.currency ?? "TRY",
  };
  if (out.eventType === "ticket_opened" && out.channel === undefined) {
    const channel = out.payload.channel;
    out.channel = typeof channel === "string" ? channel : "table";
  }
  return out;
}

/**
 * An append of an existing `_id` is a harmless retry when the content is the same; anything else is a conflict,
 * so one operation can never be stored with two meanings.
 */
export function classifyAppend(stored: LooseEvent | undefined, incoming: LooseEvent): "new" | "alreadyRecorded" {
  if (stored === undefined) return "new";
  if (sameContent(stored, incoming)) return "alreadyRecorded";
  throw new OperationConflictError(String(incoming.operationId ?? incoming._id), stored, incoming);
}
