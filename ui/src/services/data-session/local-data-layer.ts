// The local data layer: the front end's databases, the repositories over them, the tenant identity every written
// event needs, and the one data session that binds the databases to a remote.
import type { BusinessDayState } from "../../domain/business-day/fold";
import type { GuardedEvent } from "../../domain/business-day/rules";
import type { LooseEvent } from "../../domain/events/upgrade";
import { UserFacingError } from "../../shared/error-kinds";
import { LegacyDataService } from "../../data/gateway";
import {
  BusinessDayEventRepository,
  CheckEventRepository,
  MarketplaceEventRepository,
  StockEventReader,
} from "../../data/events";
import { syncToLocal, type BackupFiles, type BootstrapResult } from "../../data/projection";
import { restoreFromBackup, writeBackup } from "../../data/projection";
import { clearOutboxDatabase } from "../../data/outbox";
import { ActiveReadModel, type CollectionStat, type StoreView } from "../../data/read-model";
import { DataSession, type DataSessionOptions, type LocalResetResult, type SessionStatus, type SessionTarget } from "../../data/session";
import type { LocalDatabaseRegistry, LocalIdentity, PouchDatabase } from "../../infrastructure/pouchdb";
import { BusinessDayLock, guardedCheckEventRepository, openDay } from "../business-day";

export const TENANT_TEXTS = {
  primaryUnbound:
    'Ana kasa işletmeye tanıtılmadan işlem kaydedilemez: "Tezgaro hesabınla devam et" ile işletme sahibi ya da yöneticisi giriş yapsın.',
  satelliteUnpaired:
    "Ana kasayla eşleşme tamamlanmadı, işlem kaydedilmedi. Uygulamayı kapatıp açın; sürerse ana kasanın güncel olduğunu kontrol edin.",
  noStore:
    "[LEGACY_DATA] Kiracı kimliği yok — mağaza oturumu (TenantSession.storeId) kurulmadan kiracı belgesi yazılamaz.",
  noBackups: "Yedekleme bu ortamda kullanılamaz.",
} as const;

export interface LocalDataLayerOptions extends Omit<DataSessionOptions, "registry" | "activeReadModel"> {
  deviceId: string;
  openRegistry: (identity: LocalIdentity) => LocalDatabaseRegistry;
  now: () => string;
  /** The backups folder; none in a browser. */
  backups: BackupFiles | null;
  activeReadModel?: ActiveReadModel;
  /**
   * The outbox database, emptied with the rest when the local data is destroyed (a new hub, another tenant, the
   * device reset). A local reset keeps it: its operations still go to the same primary.
   */
  outbox?: PouchDatabase;
}

export type LocalDataLayer = ReturnType<typeof createLocalDataLayer>;

export function createLocalDataLayer(o: LocalDataLayerOptions) {
  let storeId: string | null = null;
  let organizationId: string | null = null;
  const identity: LocalIdentity = {
    deviceId: o.deviceId,
    tenantId() {
      if (storeId === null || storeId === "") throw new Error(TENANT_TEXTS.noStore);
      return storeId;
    },
  };
  const registry = o.openRegistry(identity);
  const active = o.activeReadModel ?? new ActiveReadModel();
  const session = new DataSession({ ...o, registry, activeReadModel: active });

  const tenantScope = () => {
    if (organizationId && storeId) return { tenantId: organizationId, locationId: storeId };
    const role = session.sessionRole();
    if (role === "primary") throw new UserFacingError(TENANT_TEXTS.primaryUnbound);
    if (role === "secondary") throw new UserFacingError(TENANT_TEXTS.satelliteUnpaired);
    return null;
  };

  const dayRepository = new BusinessDayEventRepository(registry, tenantScope);
  const businessDayEvents = {
    append: dayRepository.append.bind(dayRepository),
    listAll: dayRepository.listAll.bind(dayRepository),
    resolveCurrentState: dayRepository.resolveCurrentState.bind(dayRepository),
    /** The read model's state when it holds the primary's authority; else nothing to go by. */
    resolveAuthoritativeState(): BusinessDayState | null {
      const layer = active.current;
      return layer !== null && layer.hasBusinessDayAuthority() ? layer.businessDayState().get() : null;
    },
  };
  const businessDayWriteLock = new BusinessDayLock();
  const day = openDay({ authoritative: () => businessDayEvents.resolveAuthoritativeState(), stored: () => businessDayEvents.resolveCurrentState() });
  // A check the read model holds has its day there; only one it lacks is read from the store.
  const dayOfCheck = (checkId: string) => active.current?.checkProjectionById(checkId)?.businessDayId;
  const checkEvents = guardedCheckEventRepository<LooseEvent & GuardedEvent, CheckEventRepository>(
    new CheckEventRepository(registry, tenantScope),
    businessDayWriteLock,
    day.openDayId,
    dayOfCheck,
  );
  const backups = o.backups;

  return {
    registry,
    data: new LegacyDataService({ registry, now: o.now }),
    checkEvents,
    businessDayEvents,
    /** The open day, as every write and screen of the register reads it. */
    openDay: day,
    businessDayWriteLock,
    marketplaceEvents: new MarketplaceEventRepository(registry),
    stockEvents: new StockEventReader(registry),
    sync: { toLocal: (collection?: string) => syncToLocal(registry, collection) },
    backup:
      backups === null
        ? null
        : { write: () => writeBackup(registry, backups), restore: () => restoreFromBackup(registry, backups) },
    tenantScope,
    setTenantId(id: string | null) {
      storeId = id;
    },
    setOrganizationId(id: string | null) {
      organizationId = id;
    },
    attach: (target: SessionTarget): Promise<BootstrapResult | null> => session.attach(target),
    _attachImpl: (target: SessionTarget): Promise<BootstrapResult | null> => session._attachImpl(target),
    detach: (): Promise<void> => session.detach(),
    sessionRole: (): string | null => session.sessionRole(),
    sharedDatabase: () => session.sharedDatabase(),
    status: (): SessionStatus => session.status(),
    whenPushed: (withinMs: number): Promise<void> => session.whenPushed(withinMs),
    endDay: (): Promise<LocalResetResult> => session.endDay(),
    refreshBusinessDayAuthority: (signal?: AbortSignal) => session.refreshBusinessDayAuthority(signal),
    settingsSnapshot: () => session.settingsSnapshot(),
    async createBackup(): Promise<void> {
      if (backups === null) throw new Error(TENANT_TEXTS.noBackups);
      await writeBackup(registry, backups);
    },
    compactMaster: () => registry.master.compact(),
    async collectionStats(): Promise<CollectionStat[]> {
      return (await active.current?.collectionStats()) ?? [];
    },
    async listDocuments(collection: string, limit: number) {
      return (await active.current?.listDocuments(collection, limit)) ?? [];
    },
    listStoreView(): StoreView {
      return active.current?.listStoreView() ?? { tables: [], checks: [], floors: [] };
    },
    async destroyAll(): Promise<void> {
      await session.detach();
      await registry.destroyAll();
      if (o.outbox) await clearOutboxDatabase(o.outbox);
    },
    localStores(): PouchDatabase[] {
      return registry.daily === null ? [registry.master] : [registry.master, registry.daily];
    },
    openSessionRemote: (baseUrl: string, pairingKey: string | null): PouchDatabase =>
      o.openRemote({ role: session.sessionRole() ?? "secondary", baseUrl, pairingKey }),
    get readModelLayer() {
      return active.current;
    },
    activeReadModel: active,
  };
}
