// Floors and tables through the data gateway. A refusal is a user-facing error of its own kind, so the settings
// screens show its text as it stands; a failed write is a plain error.
import type { DocumentOf } from "../../domain/documents/registry";
import type { GatewayResult, LegacyDataService } from "../../data/gateway";
import { UserFacingError } from "../../shared/error-kinds";
import { TABLE_STATUS, TABLE_TEXTS } from "./texts";

export class SeatingRefusalError extends UserFacingError {
  override name = "SeatingRefusalError";
}

export type FloorDoc = DocumentOf<"floors", "stored"> | DocumentOf<"floors">;
export type TableDoc = DocumentOf<"tables", "stored"> | DocumentOf<"tables">;
type Gateway = Pick<LegacyDataService, "getAllData" | "addData" | "updateData" | "removeData">;

export interface FloorInput {
  name: string;
  description: string;
  vip: boolean;
  cigarate: boolean;
}
export interface TableInput {
  name: string;
  floor_id: string;
  capacity: number;
  description: string;
}

const written = (r: GatewayResult<unknown>) => r.masterWrite.ok && r.localWrite.ok;

async function write<T>(run: () => Promise<GatewayResult<T>>, failure: string): Promise<T | null> {
  let r: GatewayResult<T>;
  try {
    r = await run();
  } catch (e) {
    throw new Error(failure, { cause: e });
  }
  if (!written(r)) throw new Error(failure, { cause: r });
  return r.doc;
}

const floorFields = (f: FloorInput) => ({
  name: f.name,
  description: f.description,
  special: f.vip ? 1 : 0,
  conditions: { air: false, cigarate: f.cigarate, reservation: false, music: false, events: false },
});

export class Floors {
  constructor(
    private readonly gateway: () => Gateway,
    private readonly nowMs: () => number,
  ) {}

  list(): Promise<FloorDoc[]> {
    return this.gateway().getAllData("floors");
  }

  async add(f: FloorInput) {
    const fields = { ...floorFields(f), status: 1, timestamp: this.nowMs() };
    return write(() => this.gateway().addData("floors", fields), TABLE_TEXTS.floorAddFailed);
  }

  async update(id: string, f: FloorInput) {
    return write(() => this.gateway().updateData("floors", id, floorFields(f)), TABLE_TEXTS.floorUpdateFailed);
  }

  async remove(id: string): Promise<void> {
    const tables = await this.gateway().getAllData("tables");
    const count = tables.filter((t) => t.floor_id === id).length;
    if (count > 0) throw new SeatingRefusalError(TABLE_TEXTS.floorHasTables(count));
    await write(() => this.gateway().removeData("floors", id), TABLE_TEXTS.floorRemoveFailed);
  }
}

export interface TablesCrudDeps {
  gateway: () => Gateway;
  nowMs: () => number;
  /** Whether the table has a workable open check; false while no read model is active. */
  hasOpenCheck: (tableId: string) => boolean;
  /** The report service's counter report of a subject, when one is built. */
  ensureReport?: (subject: "Table", id: string, description: string) => Promise<unknown>;
  log: { warn(text: string, failure?: unknown): void };
}

export class TablesCrud {
  constructor(private readonly d: TablesCrudDeps) {}

  list(): Promise<TableDoc[]> {
    return this.d.gateway().getAllData("tables");
  }

  async add(t: TableInput) {
    const fields = { ...t, status: TABLE_STATUS.ACTIVE, timestamp: this.d.nowMs(), customers: [] };
    const doc = await write(() => this.d.gateway().addData("tables", fields), TABLE_TEXTS.tableAddFailed);
    if (doc !== null && this.d.ensureReport) {
      try {
        await this.d.ensureReport("Table", String(doc._id), t.name);
      } catch (e) {
        this.d.log.warn("[report.ensure] masa raporu oluşturulamadı", e);
      }
    }
    return doc;
  }

  async update(id: string, t: TableInput) {
    if (this.d.hasOpenCheck(id)) throw new SeatingRefusalError(TABLE_TEXTS.tableUpdateRefused);
    const fields = { name: t.name, floor_id: t.floor_id, capacity: t.capacity, description: t.description };
    return write(() => this.d.gateway().updateData("tables", id, fields), TABLE_TEXTS.tableUpdateFailed);
  }

  async remove(id: string): Promise<void> {
    if (this.d.hasOpenCheck(id)) throw new SeatingRefusalError(TABLE_TEXTS.tableRemoveRefused);
    await write(() => this.d.gateway().removeData("tables", id), TABLE_TEXTS.tableRemoveFailed);
  }
}
