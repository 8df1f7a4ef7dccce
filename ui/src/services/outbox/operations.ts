// Operations recorded on this register first and delivered to the primary later: one document per operation id,
// so that recording the same operation again (a retry, a double tap) never makes a second one.
import type { OperationDoc, OutboxStatus } from "../../data/outbox";
export type { OperationDoc, OutboxStatus } from "../../data/outbox";

export const OPERATION_ID_PATTERN = /^[A-Za-z0-9_-]{8,64}$/;
export const OPERATION_TEXTS = {
  emptyKind: "Operasyon türü (kind) boş olamaz.",
  sampleKind: "sample.operation",
  sampleNote: "foundation örnek operasyon",
} as const;
export const invalidOperationId = (id: string) => `Geçersiz operationId: "${id}". Beklenen desen: ${String(OPERATION_ID_PATTERN)}`;

/** The outbox store as these services use it. */
export interface OperationStorePort {
  putNewOperation(doc: OperationDoc): Promise<{ doc: OperationDoc; alreadyRecorded: boolean }>;
  listByStatus(status: OutboxStatus): Promise<OperationDoc[]>;
  listRecent(n: number): Promise<OperationDoc[]>;
  counts(): Promise<Record<OutboxStatus, number>>;
  markSent(operationId: string, at: string): Promise<OperationDoc>;
  markFailed(operationId: string, error: string): Promise<OperationDoc>;
}

export interface OperationsDeps {
  store: OperationStorePort;
  deviceId: string;
  nowIso: () => string;
  uuid: () => string;
}

export class Operations {
  constructor(private readonly d: OperationsDeps) {}

  async record(input: { operationId: string; kind: string; payload: unknown }): Promise<{ doc: OperationDoc; alreadyRecorded: boolean }> {
    if (typeof input.operationId !== "string" || !OPERATION_ID_PATTERN.test(input.operationId)) {
      throw new Error(invalidOperationId(String(input.operationId)));
    }
    if (typeof input.kind !== "string" || input.kind.trim() === "") throw new Error(OPERATION_TEXTS.emptyKind);
    return this.d.store.putNewOperation({
      _id: `operation:${input.operationId}`,
      type: "operation",
      operationId: input.operationId,
      kind: input.kind,
      payload: input.payload ?? null,
      createdAt: this.d.nowIso(),
      deviceId: this.d.deviceId,
      outbox: { status: "pending", attempts: 0, lastError: null, sentAt: null },
    });
  }

  recordSample(): Promise<{ doc: OperationDoc; alreadyRecorded: boolean }> {
    return this.record({
      operationId: `op-${this.d.uuid()}`,
      kind: OPERATION_TEXTS.sampleKind,
      payload: { note: OPERATION_TEXTS.sampleNote, deviceId: this.d.deviceId },
    });
  }

  counts(): Promise<Record<OutboxStatus, number>> {
    return this.d.store.counts();
  }

  listRecent(n = 20): Promise<OperationDoc[]> {
    return this.d.store.listRecent(n);
  }
}
