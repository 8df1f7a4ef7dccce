// What the identity services need from outside: the secure storage (throwing on a failed write), the platform's
// device calls, and a log.
import type { DeviceResult, EnrollInput } from "../../infrastructure/platform-client";
import type { StoredDevice } from "../../domain/device/records";

export interface SecretStore {
  read(name: string): Promise<string | null>;
  write(name: string, text: string): Promise<void>;
  remove(name: string): Promise<void>;
}

export interface DevicePlatform {
  enroll(input: EnrollInput): Promise<{ device: StoredDevice; token: string }>;
  enrollSatellite(input: EnrollInput): Promise<{ deviceId: string; token: string }>;
  me(token: string): Promise<DeviceResult<StoredDevice>>;
  takeover(token: string, body: { appVersion: string; minGeneration?: number; expectedHubGeneration?: number }): Promise<DeviceResult<StoredDevice>>;
  satellitePing(token: string): Promise<DeviceResult<unknown>>;
  ping(): Promise<boolean>;
}

export interface IdentityLog {
  info(text: string, detail?: unknown): void;
  warn(text: string, detail?: unknown): void;
}

export type { DeviceResult, EnrollInput };
