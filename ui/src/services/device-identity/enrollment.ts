// The register's enrolment with the cloud platform: the device token and the device record. Every write of the
// two runs in one chain, and a device is marked rejected only on a second refusal a few seconds after the first.
import { swallow } from "../../shared/swallowed";
import { platformDeviceRecord, readRecord, type PlatformDeviceRecord, type StoredDevice } from "../../domain/device/records";
import type { Timers } from "../../shared/timers";
import type { DevicePlatform, EnrollInput, IdentityLog, SecretStore } from "./ports";

export const TOKEN_KEY = "platform_device_token";
export const DEVICE_KEY = "platform_device";

export type EnrollmentState =
  | { kind: "none" }
  | { kind: "active"; device: StoredDevice; verified: boolean }
  | { kind: "rejected"; device: StoredDevice; problem: string; message: string };

export const REJECTION_TEXTS = {
  revoked: "Bu cihaz iptal edildi. Yönetici portaldan yeni bir kayıt kodu üretip cihazı yeniden kaydetmelidir.",
  unknown: "Bu cihazın kaydı platformda bulunamadı. Portaldan yeni bir kayıt kodu alıp cihazı yeniden kaydedin.",
} as const;
export const rejectionMessage = (problem: string): string => (problem === "device-revoked" ? REJECTION_TEXTS.revoked : REJECTION_TEXTS.unknown);

export const CONFIRM_DELAY_MS = 3_000;

export interface DeviceCredentials {
  token: string;
  deviceId: string;
  locationId: string;
}

export interface CredentialsPort {
  current(): Promise<DeviceCredentials | null>;
  rejected(token: string, problem: string): Promise<EnrollmentState>;
}

export interface EnrollmentOptions {
  store: SecretStore;
  platform: DevicePlatform;
  timers: Timers;
  log: IdentityLog;
  appVersion: string;
}

const trimmedInput = (input: EnrollInput): EnrollInput => {
  const out: EnrollInput = { code: input.code.trim(), name: input.name.trim() };
  if (input.codeVerifier !== undefined) out.codeVerifier = input.codeVerifier;
  if (input.platform !== undefined) out.platform = input.platform;
  if (input.appVersion !== undefined) out.appVersion = input.appVersion;
  if (input.minGeneration !== undefined) out.minGeneration = input.minGeneration;
  return out;
};

export class DeviceEnrollment {
  private chain: Promise<unknown> = Promise.resolve();
  private demotions = 0;
  private readonly listeners = new Set<(s: EnrollmentState) => void>();

  constructor(private readonly o: EnrollmentOptions) {}

  /** Runs `step` after every earlier write settled. */
  private inQueue<T>(step: () => Promise<T>): Promise<T> {
    const run = this.chain.then(step, step);
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async record(): Promise<PlatformDeviceRecord | null> {
    return readRecord(platformDeviceRecord, await this.o.store.read(DEVICE_KEY));
  }

  private async token(): Promise<string | null> {
    const t = await this.o.store.read(TOKEN_KEY);
    return t === null || t === "" ? null : t;
  }

  private announce(state: EnrollmentState): EnrollmentState {
    for (const l of [...this.listeners]) {
      try {
        l(state);
      } catch (e) {
        this.o.log.warn("Cihaz durumu bildirilemedi", e);
      }
    }
    return state;
  }

  onStateChange(listener: (s: EnrollmentState) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  async storedState(): Promise<EnrollmentState> {
    const rec = await this.record();
    if (rec === null) return { kind: "none" };
    if (rec.rejected !== undefined) return { kind: "rejected", device: rec.device, problem: rec.rejected, message: rejectionMessage(rec.rejected) };
    return (await this.token()) === null ? { kind: "none" } : { kind: "active", device: rec.device, verified: false };
  }

  private async writeEnrolment(token: string, device: StoredDevice): Promise<void> {
    await this.inQueue(async () => {
      await this.o.store.write(TOKEN_KEY, token);
      try {
        await this.o.store.write(DEVICE_KEY, JSON.stringify({ device }));
      } catch (e) {
        // A token without its record would read as no enrolment yet still be sent: take it back.
        await this.o.store.remove(TOKEN_KEY).catch(swallow("enrollment.token_rollback", undefined));
        throw e;
      }
    });
  }

  async enroll(input: EnrollInput): Promise<StoredDevice> {
    const { device, token } = await this.o.platform.enroll(trimmedInput(input));
    await this.writeEnrolment(token, device);
    this.announce({ kind: "active", device, verified: true });
    return device;
  }

  async announceTakeover(token: string, options: { minGeneration?: number; expectedHubGeneration?: number } = {}) {
    const reply = await this.o.platform.takeover(token, { appVersion: this.o.appVersion, ...options });
    if (reply.kind !== "ok") return reply;
    await this.writeEnrolment(token, reply.value);
    this.announce({ kind: "active", device: reply.value, verified: true });
    return reply;
  }

  async refresh(): Promise<EnrollmentState> {
    const stored = await this.storedState();
    if (stored.kind !== "active") return stored;
    const token = await this.token();
    if (token === null) return stored;
    const demotions = this.demotions;
    const r = await this.o.platform.me(token);
    if (r.kind === "ok") return this.storeConfirmed(token, r.value, demotions);
    if (r.kind === "unauthorized") return this.confirmRejection(token, r.problem, demotions);
    this.o.log.warn("Cihaz kaydı doğrulanamadı", r.kind);
    return stored;
  }

  /** Stores what `me` confirmed unless the token changed, a demotion happened meanwhile or the device is rejected. */
  private storeConfirmed(token: string, device: StoredDevice, demotionsAtStart: number): Promise<EnrollmentState> {
    return this.inQueue(async () => {
      const rec = await this.record();
      const skip =
        (await this.token()) !== token || (device.kind === "main" && this.demotions !== demotionsAtStart) || rec?.rejected !== undefined;
      if (skip) return this.storedState();
      await this.o.store.write(DEVICE_KEY, JSON.stringify({ device }));
      return this.announce({ kind: "active", device, verified: true });
    });
  }

  private async confirmRejection(token: string, firstProblem: string, demotionsAtStart = this.demotions): Promise<EnrollmentState> {
    await new Promise<void>((resolve) => this.o.timers.after(resolve, CONFIRM_DELAY_MS));
    const again = await this.o.platform.me(token);
    if (again.kind === "ok") return this.storeConfirmed(token, again.value, demotionsAtStart);
    if (again.kind !== "unauthorized") {
      this.o.log.warn("Cihaz reddi doğrulanamadı; cihaz korunuyor", `ilk yanıt 401 ${firstProblem}, doğrulama: ${again.kind}`);
      return this.storedState();
    }
    return this.inQueue(async () => {
      const rec = await this.record();
      if ((await this.token()) !== token || rec === null || rec.rejected !== undefined) return this.storedState();
      await this.o.store.write(DEVICE_KEY, JSON.stringify({ device: rec.device, rejected: again.problem }));
      return this.announce({ kind: "rejected", device: rec.device, problem: again.problem, message: rejectionMessage(again.problem) });
    });
  }

  credentialsPort(): CredentialsPort {
    return {
      current: async () => {
        const rec = await this.record();
        const token = await this.token();
        if (rec === null || rec.rejected !== undefined || token === null) return null;
        return { token, deviceId: rec.device.id, locationId: rec.device.locationId };
      },
      rejected: (token, problem) => this.confirmRejection(token, problem),
    };
  }

  markNotMain(): Promise<StoredDevice | null> {
    this.demotions += 1;
    return this.inQueue(async () => {
      const rec = await this.record();
      if (rec === null || rec.rejected !== undefined) return null;
      if (rec.device.kind !== "main") return rec.device;
      const device = { ...rec.device, kind: "satellite" as const };
      await this.o.store.write(DEVICE_KEY, JSON.stringify({ device }));
      return device;
    });
  }

  async forget(): Promise<void> {
    await this.inQueue(async () => {
      await this.o.store.remove(TOKEN_KEY);
      await this.o.store.remove(DEVICE_KEY);
    });
    this.announce({ kind: "none" });
  }
}
