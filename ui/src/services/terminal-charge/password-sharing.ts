// The inPOS password reaches satellites through the primary's hub: the primary publishes it at its start and on
// every save, a satellite takes it before every charge. The password is never logged.
import type { TerminalSettings } from "./settings";
import { TERMINAL_TEXTS as T } from "./texts";

export interface InposHub {
  inposCredentials(): Promise<{ password: string | null } | null>;
  publishInposCredentials(password: string): Promise<boolean>;
}

export class TerminalPasswordSharing {
  private primaryHub: InposHub | null = null;
  private satelliteHub: InposHub | null = null;

  constructor(private readonly d: { settings: TerminalSettings; log: { warn(text: string, failure?: unknown): void } }) {
    d.settings.onPasswordSaved((password) => {
      if (this.primaryHub !== null) void this.publish(this.primaryHub, password);
    });
  }

  /** This register started as the primary of `hub`. */
  async onPrimary(hub: InposHub): Promise<void> {
    this.primaryHub = hub;
    this.satelliteHub = null;
    const password = await this.d.settings.getPassword();
    if (password !== null) await this.publish(hub, password);
  }

  /** This register paired as a satellite of `hub`. */
  async onSatellite(hub: InposHub): Promise<void> {
    this.satelliteHub = hub;
    this.primaryHub = null;
    await this.beforeCharge();
  }

  onStopped(): void {
    this.primaryHub = null;
    this.satelliteHub = null;
  }

  /** On a satellite: the primary's password, stored when it differs from ours. */
  async beforeCharge(): Promise<void> {
    const hub = this.satelliteHub;
    if (hub === null) return;
    try {
      const reply = await hub.inposCredentials();
      if (reply === null) return this.d.log.warn(T.fetchFailed);
      if (reply.password !== null) await this.d.settings.storeDistributedPassword(reply.password);
    } catch {
      this.d.log.warn(T.fetchFailed);
    }
  }

  private async publish(hub: InposHub, password: string): Promise<void> {
    try {
      if (!(await hub.publishInposCredentials(password))) this.d.log.warn(T.publishFailed);
    } catch {
      this.d.log.warn(T.publishFailed);
    }
  }
}
