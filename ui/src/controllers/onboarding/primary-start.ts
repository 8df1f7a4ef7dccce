// Opening this register as the primary: never before a scan for a newer primary on the LAN, and only while the
// platform still names this same device the current primary (checked again after every wait).
import { SETUP_TEXTS, type SetupFlow } from "../../services/setup-flow";
import { PrimaryStartReplacedError } from "../../services/terminal";

export interface PrimaryDevice {
  id: string;
  locationId: string;
  organizationId: string;
  hubGeneration?: number;
  /** The platform names this device the site's current primary. */
  isCurrentPrimary: boolean;
}

export interface PrimaryStartPorts<S> {
  flow: SetupFlow;
  device(): PrimaryDevice | null;
  findSuperiorPrimary(o: { timeoutMs: number; ownGeneration?: number; tenantId: string }): Promise<unknown | null>;
  adoptDeviceTokenAsSatellite(): Promise<void>;
  startRequiresTakeover(device: PrimaryDevice): Promise<boolean>;
  openTakeover(): void;
  listenCloudStates(): void;
  startPrimary(o: {
    exposeLan: boolean;
    tenantId: string;
    organizationId: string;
    cloudSync: true;
    generation?: number;
    platformDeviceId: string;
  }): Promise<S>;
  stopTerminal(): Promise<void>;
  demote(): Promise<void>;
  startDiscovery(): Promise<void>;
  establishSession(session: S): Promise<void>;
  startWatch(): void;
  syncPrimaryHub(o: { generation: number; platformDeviceId: string }): Promise<void>;
  banner(text: string): void;
  warn(context: string, detail: unknown): void;
}

export const SUPERIOR_SCAN_MS = 1500;

export async function startAsPrimary<S>(p: PrimaryStartPorts<S>, exposeLan: boolean): Promise<boolean> {
  const device = p.device();
  if (!device) {
    p.banner(SETUP_TEXTS.primaryWithoutEnrolment);
    await p.flow.transition("primary-without-device");
    return false;
  }
  if (!device.isCurrentPrimary) {
    await p.demote();
    return true;
  }
  try {
    const superior = await p.findSuperiorPrimary({
      timeoutMs: SUPERIOR_SCAN_MS,
      ...(device.hubGeneration !== undefined ? { ownGeneration: device.hubGeneration } : {}),
      tenantId: device.locationId,
    });
    if (superior) {
      await p.adoptDeviceTokenAsSatellite().catch((e: unknown) => p.warn("Ana kasa token'ı uydu token'ı olarak saklanamadı", e));
      p.banner(SETUP_TEXTS.newerPrimary);
      await p.flow.transition("superseded-at-start");
      await p.startDiscovery();
      return true;
    }
    // After every wait: still the same device, and still the current primary?
    const recheck = async (): Promise<"same" | "changed" | "demoted"> => {
      const now = p.device();
      if (!now || now.id !== device.id) return "changed";
      return now.isCurrentPrimary ? "same" : "demoted";
    };
    let r = await recheck();
    if (r === "demoted") {
      await p.demote();
      return true;
    }
    if (r === "changed") return false;

    const takeover = await p.startRequiresTakeover(device);
    r = await recheck();
    if (r !== "same") {
      if (r === "demoted") await p.demote();
      return r === "demoted";
    }
    if (takeover) {
      await p.flow.transition("takeover-required");
      p.openTakeover();
      return false;
    }

    p.listenCloudStates();
    const session = await p.startPrimary({
      exposeLan,
      tenantId: device.locationId,
      organizationId: device.organizationId,
      cloudSync: true,
      ...(device.hubGeneration !== undefined ? { generation: device.hubGeneration } : {}),
      platformDeviceId: device.id,
    });
    r = await recheck();
    if (r === "changed") {
      await p.stopTerminal();
      return false;
    }
    if (r === "demoted") {
      await p.demote();
      return true;
    }
    await p.flow.transition("primary-started", { exposeLan });
    await p.establishSession(session);
    p.startWatch();
    const latest = p.device();
    if (latest && latest.hubGeneration !== undefined && latest.hubGeneration !== device.hubGeneration) {
      await p.syncPrimaryHub({ generation: latest.hubGeneration, platformDeviceId: latest.id });
    }
    return true;
  } catch (e) {
    // A newer start in this page carries on with its own screens: this one says nothing and moves nowhere.
    if (e instanceof PrimaryStartReplacedError) return true;
    const text = e instanceof Error ? e.message : String(e);
    p.warn("Primary başlatılamadı", e);
    p.banner(`Primary başlatılamadı: ${text}`);
    return false;
  }
}
