// The latest check activity narrated with the names of staff and tables.
import type { LegacyDataService } from "../../data/gateway";
import { narrateCheckEvents, type NameDirectory, type NarratedEntry } from "../../domain/reports/narration";
import type { LooseEvent } from "../../domain/events/upgrade";

export type { NarratedEntry, NameDirectory } from "../../domain/reports/narration";

export interface NarrationDeps {
  checkEvents: () => { listAll(): Promise<readonly LooseEvent[]> };
  gateway: () => Pick<LegacyDataService, "getAllData">;
  log: { warn(text: string, failure?: unknown): void };
}

export class Narration {
  constructor(private readonly d: NarrationDeps) {}

  /** Staff ids and table ids to their names; QR orders' participants and users to the user's name. */
  async names(): Promise<NameDirectory> {
    const gateway = this.d.gateway();
    const actors = new Map<string, string>();
    for (const u of await gateway.getAllData("users")) actors.set(u._id, u.name);
    for (const o of await gateway.getAllData("orders")) {
      if (!o.user) continue;
      actors.set(o.participantId, o.user.name);
      actors.set(o.user.id, o.user.name);
    }
    const tables = new Map<string, string>();
    for (const t of await gateway.getAllData("tables")) tables.set(t._id, t.name);
    return { actors, tables };
  }

  async latest(limit = 50): Promise<NarratedEntry[]> {
    const events = await this.d.checkEvents().listAll();
    let names: NameDirectory | undefined;
    try {
      names = await this.names();
    } catch (e) {
      this.d.log.warn("report.narration_names", e);
    }
    return narrateCheckEvents(events, { limit, ...(names ? { names } : {}) });
  }
}
