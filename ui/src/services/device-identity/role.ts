// The terminal role chosen on this device, the satellite's own platform token, and which tenant owns the local
// data (another tenant's data is wiped before this device binds to a new one).
import { deviceRoleRecord, readRecord, type DeviceRoleRecord } from "../../domain/device/records";
import { UserFacingError } from "../../shared/error-kinds";
import type { DevicePlatform, EnrollInput, IdentityLog, SecretStore } from "./ports";

export const ROLE_KEY = "device_role";
export const SATELLITE_TOKEN_KEY = "satellite_device_token";
export const TENANT_KEY = "local_data_tenant";
export const LEGACY_SESSION_KEY = "tenant_session";

export class DeviceRole {
  constructor(private readonly store: SecretStore) {}
  async load(): Promise<DeviceRoleRecord | null> {
    return readRecord(deviceRoleRecord, await this.store.read(ROLE_KEY));
  }
  save(role: DeviceRoleRecord): Promise<void> {
    return this.store.write(ROLE_KEY, JSON.stringify(role));
  }
  clear(): Promise<void> {
    return this.store.remove(ROLE_KEY);
  }
}

export class SatelliteRegistration {
  constructor(
    private readonly store: SecretStore,
    private readonly platform: DevicePlatform,
  ) {}
  async token(): Promise<string | null> {
    const t = await this.store.read(SATELLITE_TOKEN_KEY);
    return t === null || t.trim() === "" ? null : t;
  }
  async isRegistered(): Promise<boolean> {
    return (await this.token()) !== null;
  }
  async adopt(token: string): Promise<void> {
    if (token.trim() === "") return;
    await this.store.write(SATELLITE_TOKEN_KEY, token);
  }
  async register(input: EnrollInput & { codeVerifier: string }): Promise<string> {
    const { token } = await this.platform.enrollSatellite({ ...input, code: input.code.trim(), name: input.name.trim() });
    await this.store.write(SATELLITE_TOKEN_KEY, token);
    return token;
  }
}

export const TENANT_SWITCH_TEXT =
  "Bu cihazdaki önceki işletmenin verisi silinemedi; yeni işletmeye bağlanılmadı. Uygulamayı yeniden başlatıp tekrar deneyin.";

export class TenantSwitchRefusedError extends UserFacingError {
  override name = "TenantSwitchRefusedError";
  constructor(options?: { cause?: unknown }) {
    super(TENANT_SWITCH_TEXT, options);
  }
}

export interface LocalDataPort {
  /** Whether any local collection holds a document; must not read the documents themselves. */
  hasDocuments(): Promise<boolean>;
  wipe(): Promise<void>;
}

export interface TenantIsolationOptions {
  store: SecretStore;
  localData: LocalDataPort;
  role: DeviceRole;
  /** Clears what the device knew of its hub. */
  onWiped: () => Promise<void>;
  log: IdentityLog;
}

export class TenantIsolation {
  constructor(private readonly o: TenantIsolationOptions) {}

  async forgetLegacyHqSession(): Promise<void> {
    try {
      await this.o.store.remove(LEGACY_SESSION_KEY);
    } catch (e) {
      this.o.log.warn("Eski HQ oturumu silinemedi", e);
    }
  }

  async bindLocalData(tenantId: string): Promise<"wiped" | "bound"> {
    const marker = await this.o.store.read(TENANT_KEY);
    const foreign = marker !== null && marker !== "" && marker !== tenantId;
    const unknownOwner = (marker === null || marker === "") && (await this.o.localData.hasDocuments());
    if (foreign || unknownOwner) {
      this.o.log.warn("Başka işletmenin yerel verisi siliniyor", foreign ? `yerel veri ${marker} işletmesine aitti` : "yerel verinin işletmesi bilinmiyor (işaret yok)");
      try {
        await this.o.localData.wipe();
        await this.o.role.clear();
        await this.o.onWiped();
      } catch (e) {
        this.o.log.warn("Başka işletmenin yerel verisi silinemedi; işletme değişimi reddedildi", e);
        throw new TenantSwitchRefusedError({ cause: e });
      }
      await this.o.store.write(TENANT_KEY, tenantId);
      return "wiped";
    }
    if (marker !== tenantId) await this.o.store.write(TENANT_KEY, tenantId);
    return "bound";
  }
}
