import { describe, expect, it, vi } from "vitest";
import { virtualTimers } from "../../../testing/memory-gateway";
import { manualEntry, SuperiorWatch } from "..";

const flush = () => new Promise((r) => setTimeout(r, 0));

function watch(o: { superseded?: () => Promise<boolean>; scan?: () => Promise<boolean> } = {}) {
  const { rt, timers } = virtualTimers(0);
  let online: (() => void) | null = null;
  const ports = {
    timers,
    superseded: vi.fn(o.superseded ?? (async () => false)),
    scan: vi.fn(o.scan ?? (async () => false)),
    onSuperseded: vi.fn(),
    onOnline: (fn: () => void) => ((online = fn), () => (online = null)),
    warn: vi.fn(),
  };
  return { w: new SuperiorWatch(ports), ports, rt, online: () => online?.() };
}

describe("the superior-primary watch", () => {
  it("asks the hub every 10 s and scans the LAN only every sixth tick", async () => {
    const { w, ports, rt } = watch();
    w.start();
    for (let i = 0; i < 6; i++) {
      rt.advance(10_000);
      await flush();
    }
    expect(ports.superseded).toHaveBeenCalledTimes(6);
    expect(ports.scan).toHaveBeenCalledTimes(1);
  });

  it("a newer primary found by a scan stops the watch and reports once", async () => {
    const { w, ports, rt } = watch({ scan: async () => true });
    w.start();
    for (let i = 0; i < 12; i++) {
      rt.advance(10_000);
      await flush();
    }
    expect(ports.onSuperseded).toHaveBeenCalledTimes(1);
    expect(w.active).toBe(false);
  });

  it("regaining the network scans 1.5 s after the last online event, and never two ticks at once", async () => {
    let release!: (v: boolean) => void;
    const { w, ports, rt, online } = watch({ superseded: () => new Promise<boolean>((r) => (release = r)) });
    w.start();
    online();
    rt.advance(1_000);
    online();
    rt.advance(1_499);
    expect(ports.superseded).not.toHaveBeenCalled();
    rt.advance(1);
    rt.advance(10_000);
    expect(ports.superseded).toHaveBeenCalledTimes(1);
    release(false);
    await flush();
    expect(ports.scan).toHaveBeenCalledTimes(1);
  });
});

describe("the manual address as typed", () => {
  it.each([
    ["http://192.168.1.35:5984/alldata", "192.168.1.35:5984"],
    ["  192.168.1.35 ", "192.168.1.35"],
    ["http:///x", null],
    ["   ", null],
  ])("%s → %s", (typed, handed) => {
    expect(manualEntry(typed)).toBe(handed);
  });
});
