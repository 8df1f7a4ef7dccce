// Day archives on the device ("days/<name>.json" in the backups folder), and a reader that falls back to another
// source (the platform) when the device has none.
import { archiveFile, parseArchive, type DayArchive } from "../../domain/business-day/day-summary";

export interface BackupTexts {
  write(name: string, text: string): Promise<void>;
  read(name: string): Promise<string>;
  exists(name: string): Promise<boolean>;
}

export type ArchiveRead = { kind: "ok"; archive: DayArchive } | { kind: "not-found" } | { kind: "offline" } | { kind: "error"; cause: unknown };

export interface DayArchiveReader {
  read(name: string, businessDayId?: string): Promise<ArchiveRead>;
}

export class DeviceArchiveStore implements DayArchiveReader {
  constructor(private readonly files: BackupTexts) {}

  async write(name: string, archive: DayArchive): Promise<void> {
    await this.files.write(archiveFile(name), JSON.stringify(archive));
  }

  async read(name: string): Promise<ArchiveRead> {
    let file: string;
    try {
      file = archiveFile(name);
    } catch (e) {
      return { kind: "error", cause: e };
    }
    try {
      if (!(await this.files.exists(file))) return { kind: "not-found" };
      return { kind: "ok", archive: parseArchive(JSON.parse(await this.files.read(file))) };
    } catch (e) {
      return { kind: "error", cause: e };
    }
  }
}

/** The device first; another source when the device reports not-found. */
export function readerWithFallback(first: DayArchiveReader, then: DayArchiveReader | null): DayArchiveReader {
  return {
    async read(name, businessDayId) {
      const r = await first.read(name, businessDayId);
      return r.kind === "not-found" && then !== null ? then.read(name, businessDayId) : r;
    },
  };
}
