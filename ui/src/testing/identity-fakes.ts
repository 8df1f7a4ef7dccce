// Fakes for the identity and cloud-link services: a secret store in memory, a platform whose `me` and grant
// replies are scripted, and virtual time that a test drives until a promise settles.
import { manualRuntime, type ManualRuntime } from "../infrastructure/runtime";
import type { DeviceResult } from "../infrastructure/platform-client";
import type { DevicePlatform, SecretStore } from "../services/device-identity";
import type { StoredDevice } from "../domain/device/records";
import type { Timers } from "../shared/timers";

export class MemorySecrets implements SecretStore {
  readonly values = new Map<string, string>();
  failWrites = new Set<string>();
  async read(name: string) {
    return this.values.get(name) ?? null;
  }
  async write(name: string, text: string) {
    if (this.failWrites.has(name)) throw new Error(`write refused: ${name}`);
    this.values.set(name, text);
  }
  async remove(name: string) {
    this.values.delete(name);
  }
}

export const device = (over: Partial<StoredDevice> = {}): StoredDevice => ({
  id: "dev-1",
  locationId: "loc-1",
  organizationId: "org-1",
  kind: "main",
  name: "Kasa",
  ...over,
});

export class ScriptedPlatform implements DevicePlatform {
  meReplies: DeviceResult<StoredDevice>[] = [];
  meCalls: string[] = [];
  /** Resolves when the test lets the held `me` reply through. */
  hold: Promise<void> | null = null;
  pingReply = true;
  satellitePings: string[] = [];
  async enroll() {
    return { device: device(), token: "tok-enrolled" };
  }
  async enrollSatellite() {
    return { deviceId: "sat-1", token: "sat-token" };
  }
  async me(token: string) {
    this.meCalls.push(token);
    if (this.hold) await this.hold;
    return this.meReplies.shift() ?? { kind: "ok" as const, value: device() };
  }
  async takeover() {
    return { kind: "ok" as const, value: device() };
  }
  async satellitePing(token: string) {
    this.satellitePings.push(token);
    return { kind: "ok" as const, value: {} };
  }
  async ping() {
    return this.pingReply;
  }
}

export function virtualTime(): { rt: ManualRuntime; timers: Timers } {
  const rt = manualRuntime();
  return { rt, timers: { nowMs: () => rt.clock.nowMs(), after: (f, ms) => rt.scheduler.after(f, ms), every: (f, ms) => rt.scheduler.every(f, ms) } };
}

export const flushMicrotasks = async (rounds = 20): Promise<void> => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};

/** Advances virtual time in steps until `p` settles (or `limitMs` passed), flushing promise jobs between steps. */
export async function runUntilSettled<T>(rt: ManualRuntime, p: Promise<T>, stepMs = 500, limitMs = 3_600_000): Promise<T> {
  let done = false;
  const watched = p.finally(() => (done = true));
  for (let spent = 0; !done && spent <= limitMs; spent += stepMs) {
    await flushMicrotasks();
    if (!done) rt.advance(stepMs);
  }
  return watched;
}

export const quietLog = { info: () => undefined, warn: () => undefined };
