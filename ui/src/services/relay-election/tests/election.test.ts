import { describe, expect, it } from "vitest";
import { RelayElection, type ElectionBridge } from "..";

function bridge(peers: string[]) {
  const calls: unknown[][] = [];
  const b: ElectionBridge = {
    advertiseSatellitePresence: async (id) => void calls.push(["advertise", id]),
    discoverSatellitePeers: async (s) => (calls.push(["browse", s]), peers),
    startPrimary: async (o) => void calls.push(["start", o]),
    stopServices: async () => void calls.push(["stop_services"]),
    stopSatellitePresence: async () => void calls.push(["stop_presence"]),
  };
  return { b, calls };
}

describe("relay election", () => {
  it("t-c finding t-b, t-a and itself again elects t-a and has not won", async () => {
    const { b, calls } = bridge(["t-b", "t-a", "t-c", "t-b"]);
    const r = await new RelayElection({ bridge: b, terminalId: "t-c" }).attemptElection(3);
    expect(r).toEqual({ candidates: ["t-a", "t-b", "t-c"], winnerTerminalId: "t-a", won: false });
    expect(calls).toEqual([["advertise", "t-c"], ["browse", 3]]);
  });

  it("alone, a terminal wins; a relay starts as satellite-relay and stops services before its presence", async () => {
    const { b, calls } = bridge([]);
    const e = new RelayElection({ bridge: b, terminalId: "t-c" });
    expect(await e.attemptElection(1)).toEqual({ candidates: ["t-c"], winnerTerminalId: "t-c", won: true });
    calls.length = 0;
    await e.becomeRelay();
    await e.stopActingAsRelay();
    expect(calls).toEqual([["start", { exposeLan: true, role: "satellite-relay", deviceId: "t-c" }], ["stop_services"], ["stop_presence"]]);
  });
});
