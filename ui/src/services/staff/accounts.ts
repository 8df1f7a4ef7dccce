// The staff directory's writers: accounts and groups, with the guards that keep a register usable (a PIN owned by
// one active account, the last active staff member and the last manager kept, no group removed under its members)
// and the first manager's set-up.
import type { GatewayResult, LegacyDataService } from "../../data/gateway";
import { UserFacingError } from "../../shared/error-kinds";
import { ACTIVE, allRights, grants, pinDigits, type StaffAccount, type StaffGroup } from "./permissions";

export type StaffStore = Pick<LegacyDataService, "getAllData" | "addData" | "updateData" | "changeData" | "removeData">;

/** A refusal before any write: its text reaches the user as it stands. */
export class StaffRefusalError extends UserFacingError {
  override name = "StaffRefusalError";
}

/** The PIN pad signs in with exactly four digits, so an account is given no other PIN (the dialog's rule). */
export const acceptsPin = (pin: string): boolean => /^\d{4}$/.test(pin.trim());
/** The service's rule: the PIN is stored as its digits, which must be four. */
const fourDigits = (pin: string): boolean => pinDigits(pin).length === 4;

const isManagerGroup = (g: StaffGroup) => g.status === ACTIVE && grants(g, { kind: "access", value: "settings" });

/** Active accounts in an active group with the settings right: who can still reach this screen. */
function managerCount(users: readonly StaffAccount[], groups: readonly StaffGroup[]): number {
  const managers = new Set(groups.filter(isManagerGroup).map((g) => g._id));
  return users.filter((u) => u.status === ACTIVE && managers.has(u.role_id)).length;
}

/** Refuses a change that leaves no active manager where there was one. */
function assertManagerKept(before: { users: readonly StaffAccount[]; groups: readonly StaffGroup[] }, after: typeof before): void {
  if (managerCount(before.users, before.groups) > 0 && managerCount(after.users, after.groups) === 0) {
    throw new StaffRefusalError(ACCOUNT_TEXTS.lastManager);
  }
}

export const ACCOUNT_TEXTS = {
  addFailed: "Kullanıcı eklenemedi.",
  updateFailed: "Kullanıcı güncellenemedi.",
  removeFailed: "Kullanıcı silinemedi.",
  lastStaff: "Son aktif personel silinemez.",
  lastManager: "Son aktif yönetici silinemez — önce başka bir yönetici ekleyin.",
  pinTaken: "Bu PIN başka bir personelde kullanılıyor.",
  groupAddFailed: "Grup eklenemedi.",
  groupUpdateFailed: "Grup güncellenemedi.",
  groupRemoveFailed: "Grup silinemedi.",
  managerNameEmpty: "Yönetici adı boş olamaz.",
  pinShape: "PIN tam olarak 4 haneli rakam olmalıdır.",
  pinWeak: "Bu PIN çok kolay tahmin edilir; başka bir 4 haneli PIN seçin.",
  pinMismatch: "PIN ile tekrarı aynı değil.",
  staffExists: "Bu işletmede personel zaten tanımlı; PIN ile giriş yapın.",
} as const;
export const groupHasMembersText = (count: number) => `Bu grupta ${count} kullanıcı var — önce taşıyın veya silin.`;

export const MANAGER_GROUP = { name: "Yönetici", description: "Mağaza yöneticisi — tüm ekran ve yetkiler" } as const;
const WEAK_PINS = new Set(["0000", "1234", "4321", "1212", "2580", "0852"]);

/** The first manager's PIN: four digits, not a guessable one, typed twice alike; null when it passes. */
export function firstManagerPinError(pin: string, repeat: string): string | null {
  if (!/^\d{4}$/.test(pin)) return ACCOUNT_TEXTS.pinShape;
  if (WEAK_PINS.has(pin) || /^(\d)\1{3}$/.test(pin)) return ACCOUNT_TEXTS.pinWeak;
  if (pin !== repeat) return ACCOUNT_TEXTS.pinMismatch;
  return null;
}

function assertWritten(result: GatewayResult<unknown>, text: string): void {
  if (!result.masterWrite.ok || !result.localWrite.ok) throw new Error(text);
}

async function written<T extends GatewayResult<unknown>>(write: () => Promise<T>, text: string): Promise<T> {
  let result: T;
  try {
    result = await write();
  } catch {
    throw new Error(text);
  }
  assertWritten(result, text);
  return result;
}

export interface AccountInput {
  name: string;
  role: string;
  role_id: string;
  pincode: string;
}

export interface GroupInput {
  name: string;
  description: string;
  access: Readonly<Record<string, boolean>>;
  perms: Readonly<Record<string, boolean>>;
}

export class UserGroups {
  constructor(
    private readonly store: StaffStore,
    private readonly now: () => number,
  ) {}

  list(): Promise<readonly StaffGroup[]> {
    return this.store.getAllData("users_group");
  }

  async add(group: GroupInput): Promise<string> {
    const r = await written(
      () => this.store.addData("users_group", { ...this.fields(group), status: ACTIVE, timestamp: this.now() }),
      ACCOUNT_TEXTS.groupAddFailed,
    );
    return r.doc?._id ?? "";
  }

  async update(id: string, group: GroupInput): Promise<void> {
    const [users, groups] = await Promise.all([this.store.getAllData("users"), this.list()]);
    const changed = groups.map((g) => (g._id === id ? { ...g, auth: this.merged(g.auth, group) } : g));
    assertManagerKept({ users, groups }, { users, groups: changed });
    // Rights the form does not show (such as `refund`) are carried through unchanged.
    await written(
      () =>
        this.store.changeData("users_group", id, (current) => ({
          ...current,
          name: group.name,
          description: group.description,
          auth: this.merged(current.auth, group),
        })),
      ACCOUNT_TEXTS.groupUpdateFailed,
    );
  }

  private merged(stored: unknown, g: GroupInput): Record<string, unknown> {
    const auth = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
    const components = typeof auth.components === "object" && auth.components !== null ? auth.components : {};
    return { ...auth, ...g.perms, components: { ...components, ...g.access } };
  }

  async remove(id: string): Promise<void> {
    const members = (await this.store.getAllData("users")).filter((u) => u.role_id === id).length;
    if (members > 0) throw new StaffRefusalError(groupHasMembersText(members));
    await written(() => this.store.removeData("users_group", id), ACCOUNT_TEXTS.groupRemoveFailed);
  }

  private fields(g: GroupInput) {
    return { name: g.name, description: g.description, auth: { components: { ...g.access }, ...g.perms } };
  }
}

export class UserAccounts {
  constructor(
    private readonly store: StaffStore,
    private readonly groups: UserGroups,
    private readonly now: () => number,
    private readonly ensureUserReport: (name: string, role: string) => Promise<unknown> = async () => undefined,
  ) {}

  list(): Promise<readonly StaffAccount[]> {
    return this.store.getAllData("users");
  }

  async add(account: AccountInput): Promise<string> {
    if (!fourDigits(account.pincode)) throw new StaffRefusalError(ACCOUNT_TEXTS.pinShape);
    await this.assertPinFree(account.pincode, null);
    const r = await written(
      () =>
        this.store.addData("users", {
          ...this.fields(account),
          status: ACTIVE,
          timestamp: this.now(),
        }),
      ACCOUNT_TEXTS.addFailed,
    );
    try {
      await this.ensureUserReport(account.name, account.role);
    } catch {
      // the report entry is made again with the next sale; the account stands
    }
    return r.doc?._id ?? "";
  }

  async update(id: string, account: AccountInput): Promise<void> {
    const [users, groups] = await Promise.all([this.list(), this.groups.list()]);
    const stored = users.find((u) => u._id === id);
    // A stored five- or six-digit PIN may stay as it is; a new one has four digits.
    if (!fourDigits(account.pincode) && (stored === undefined || pinDigits(stored.pincode) !== pinDigits(account.pincode))) {
      throw new StaffRefusalError(ACCOUNT_TEXTS.pinShape);
    }
    const moved = users.map((u) => (u._id === id ? { ...u, role_id: account.role_id } : u));
    assertManagerKept({ users, groups }, { users: moved, groups });
    await this.assertPinFree(account.pincode, id);
    await written(() => this.store.updateData("users", id, this.fields(account)), ACCOUNT_TEXTS.updateFailed);
  }

  async remove(id: string): Promise<void> {
    const [users, groups] = await Promise.all([this.list(), this.groups.list()]);
    const target = users.find((u) => u._id === id);
    const others = users.filter((u) => u._id !== id);
    const activeOthers = others.filter((u) => u.status === ACTIVE);
    if (others.length === 0 || (target?.status === ACTIVE && activeOthers.length === 0)) throw new StaffRefusalError(ACCOUNT_TEXTS.lastStaff);
    const managerGroups = new Set(
      groups.filter((g) => g.status === ACTIVE && grants(g, { kind: "access", value: "settings" })).map((g) => g._id),
    );
    if (target?.status === ACTIVE && managerGroups.has(target.role_id) && !activeOthers.some((u) => managerGroups.has(u.role_id))) {
      throw new StaffRefusalError(ACCOUNT_TEXTS.lastManager);
    }
    await written(() => this.store.removeData("users", id), ACCOUNT_TEXTS.removeFailed);
  }

  private fields(a: AccountInput) {
    return { name: a.name, role: a.role, role_id: a.role_id, pincode: pinDigits(a.pincode) };
  }

  private async assertPinFree(pin: string, self: string | null): Promise<void> {
    const digits = pinDigits(pin);
    const users = await this.list();
    if (users.some((u) => u._id !== self && u.status === ACTIVE && pinDigits(u.pincode) === digits)) {
      throw new StaffRefusalError(ACCOUNT_TEXTS.pinTaken);
    }
  }
}

export class StaffExistsError extends Error {
  override name = "StaffExistsError";
}

export class StaffProvisioning {
  constructor(
    private readonly accounts: UserAccounts,
    private readonly groups: UserGroups,
  ) {}

  async createDefaultManager(input: { name: string; pin: string; repeat?: string }): Promise<void> {
    const name = input.name.trim();
    if (name === "") throw new Error(ACCOUNT_TEXTS.managerNameEmpty);
    const pinError = firstManagerPinError(input.pin, input.repeat ?? input.pin);
    if (pinError !== null) throw new Error(pinError);
    if ((await this.accounts.list()).length > 0) throw new StaffExistsError(ACCOUNT_TEXTS.staffExists);
    const existing = (await this.groups.list()).find((g) => g.status === ACTIVE && g.name === MANAGER_GROUP.name);
    const groupId = existing?._id ?? (await this.groups.add({ ...MANAGER_GROUP, ...allRights() }));
    await this.accounts.add({ name, role: MANAGER_GROUP.name, role_id: groupId, pincode: input.pin });
  }
}
