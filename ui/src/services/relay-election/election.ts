// Satellites without a primary agree on one of them to run the hub: the lowest terminal id wins, so every
// satellite that sees the same peers reaches the same answer without talking further.

export interface ElectionBridge {
  advertiseSatellitePresence(terminalId: string): Promise<void>;
  discoverSatellitePeers(timeoutSecs?: number): Promise<string[]>;
  startPrimary(options: { exposeLan: boolean; role: string; deviceId: string }): Promise<unknown>;
  stopServices(): Promise<void>;
  stopSatellitePresence(): Promise<void>;
}

export interface ElectionResult {
  candidates: string[];
  winnerTerminalId: string;
  won: boolean;
}

export const RELAY_ROLE = "satellite-relay";

export class RelayElection {
  constructor(private readonly ports: { bridge: ElectionBridge; terminalId: string }) {}

  async attemptElection(timeoutSecs: number): Promise<ElectionResult> {
    const { bridge, terminalId } = this.ports;
    await bridge.advertiseSatellitePresence(terminalId);
    const peers = await bridge.discoverSatellitePeers(timeoutSecs);
    const candidates = [...new Set([terminalId, ...peers])].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    const winnerTerminalId = candidates[0] ?? terminalId;
    return { candidates, winnerTerminalId, won: winnerTerminalId === terminalId };
  }

  becomeRelay(): Promise<unknown> {
    return this.ports.bridge.startPrimary({ exposeLan: true, role: RELAY_ROLE, deviceId: this.ports.terminalId });
  }

  async stopActingAsRelay(): Promise<void> {
    await this.ports.bridge.stopServices();
    await this.ports.bridge.stopSatellitePresence();
  }
}
