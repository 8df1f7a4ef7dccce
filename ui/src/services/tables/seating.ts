// Floors and tables through the data gateway. A refusal is a user-facing error of its own kind, so the settings
// screens show its text as it stands; a failed write is a plain error.
import type { DocumentOf } from "../../domain/documents/registry";
import type { LegacyDataService } from "../../data/gateway";
import { UserFacingError } from "../../shared/error-kinds";
import { writeOrFail as write } from "../catalogue";
import { TABLE_STATUS, TABLE_TEXTS } from "./texts";

export class SeatingRefusalError extends UserFacingError {
  override name = "SeatingRefusalError";
}

export type FloorDoc = DocumentOf<"floors", "stored"> | DocumentOf<"floors">;
export type TableDoc = DocumentOf<"tables", "stored"> | DocumentOf<"tables">;
type Gateway = Pick<LegacyDataService, "getAllData" | "addData" | "updateData" | "changeData" | "removeData">;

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



const NO_CONDITIONS = { air: false, cigarate: false, reservation: false, music: false, events: false };

/** The form sets smoking and VIP only; the other conditions keep what is stored (none for a new area). */
const floorFields = (f: FloorInput, stored: unknown = null) => ({
  name: f.name,
  description: f.description,
  special: f.vip ? 1 : 0,
  conditions: { ...NO_CONDITIONS, ...(typeof stored === "object" && stored !== null ? stored : {}), cigarate: f.cigarate },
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
    return write(
      () => this.gateway().changeData("floors", id, (current) => ({ ...current, ...floorFields(f, current.conditions) })),
      TABLE_TEXTS.floorUpdateFailed,
    );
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
