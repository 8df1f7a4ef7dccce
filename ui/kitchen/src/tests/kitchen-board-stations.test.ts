import { describe, expect, it, vi } from "vitest";
import { StationController } from "../stations";
import { SettingsStore, STATION_KEY } from "../storage";

function memory(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
}

function setup(printers: () => Promise<string[]>, stored?: string) {
  const storage = memory(stored === undefined ? {} : { [STATION_KEY]: stored });
  const onError = vi.fn();
  const stations = new StationController({ listPrinters: printers }, new SettingsStore(storage), onError);
  return { stations, storage, onError };
}

describe("stations", () => {
  it.each([
    ["no printer", [], undefined, false],
    ["one printer", ["Mutfak"], undefined, false],
    ["two printers never chosen", ["Mutfak", "Bar"], undefined, true],
    ["two printers, the empty choice made", ["Mutfak", "Bar"], "[]", false],
    ["two printers, one chosen", ["Mutfak", "Bar"], '["Bar"]', false],
  ] as const)("%s: asks %s", async (_name, printers, stored, asks) => {
    const s = setup(async () => [...printers], stored);
    expect(s.stations.get().needsChoice).toBe(false);
    await s.stations.load();
    expect(s.stations.get()).toMatchObject({ loaded: true, needsChoice: asks });
  });

  it("a choice is saved, labelled and handed to the listeners as the filter; none chosen means all", async () => {
    const s = setup(async () => ["Mutfak", "Bar"]);
    await s.stations.load();
    const seen: (readonly string[] | undefined)[] = [];
    const off = s.stations.onChange((f) => seen.push(f));
    s.stations.choose(["Mutfak", "Bar"]);
    expect(s.storage.data.get(STATION_KEY)).toBe('["Mutfak","Bar"]');
    expect(s.stations.get().label).toBe("Mutfak, Bar");
    s.stations.choose([]);
    expect(s.stations.get()).toMatchObject({ label: "Tümü", needsChoice: false });
    off();
    s.stations.choose(["Bar"]);
    expect(seen).toEqual([["Mutfak", "Bar"], undefined]);
    expect(s.stations.filter()).toEqual(["Bar"]);
  });

  it("a failed printer list is reported, keeps the previous list and still counts as loaded", async () => {
    const fail = new Error("down");
    let calls = 0;
    const s = setup(async () => {
      calls += 1;
      if (calls > 1) throw fail;
      return ["Mutfak"];
    });
    await s.stations.load();
    await s.stations.load();
    expect(s.onError).toHaveBeenCalledExactlyOnceWith(fail);
    expect(s.stations.get()).toMatchObject({ printers: ["Mutfak"], loaded: true });
  });
});
