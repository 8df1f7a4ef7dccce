import { afterEach, beforeEach, expect, it } from "vitest";
import { SettingsBridge, type SettingsSnapshot } from "..";
import type { PouchDatabase } from "../../../infrastructure/pouchdb";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime } from "../../../infrastructure/runtime";
import { memoryDb } from "../../../testing/pouch-fixtures";

beforeEach(() => installPlatformRuntime(manualRuntime()));
afterEach(() => resetPlatformRuntime());

it("publishes only the latest load, reloads on every change while watching and stays silent after stopping", async () => {
  const db = memoryDb("settings");
  await db.put({ _id: "app-1", key: "AppSettings", value: { v: 1 } });
  let hold: Promise<void> | null = null;
  const held = Object.assign(Object.create(db) as PouchDatabase, {
    allDocs: async (o: Record<string, unknown>) => {
      const mine = hold;
      const read = await db.allDocs(o);
      await mine;
      return read;
    },
  });
  const bridge = new SettingsBridge(held, "primary");
  const seen: SettingsSnapshot[] = [];
  bridge.subscribe((s) => seen.push(s));
  let release!: () => void;
  hold = new Promise((r) => (release = r));
  const slow = bridge.reload();
  hold = null;
  await db.put({ _id: "app-2", key: "AppSettings", value: { v: 2 }, updatedAt: "2026-03-31T10:00:00.000Z" });
  await bridge.reload();
  release();
  await slow;
  expect(seen.map((s) => s.AppSettings?._id)).toEqual(["app-2"]);

  bridge.startWatching();
  await db.put({ _id: "app-3", key: "AppSettings", value: { v: 3 }, updatedAt: "2026-03-31T11:00:00.000Z" });
  for (let i = 0; i < 500 && seen.length < 2; i++) await new Promise((r) => setImmediate(r));
  expect(seen.at(-1)?.AppSettings?._id).toBe("app-3");
  bridge.stopWatching();
  await db.put({ _id: "app-4", key: "AppSettings", value: { v: 4 }, updatedAt: "2026-03-31T12:00:00.000Z" });
  for (let i = 0; i < 50; i++) await new Promise((r) => setImmediate(r));
  expect(seen.map((s) => s.AppSettings?._id)).toEqual(["app-2", "app-3"]);
});
