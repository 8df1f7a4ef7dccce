// The staff settings screen's controller: groups and accounts follow the read model's caches; each change goes
// through the staff services and is reported in the shell's note.
import type { AccountInput, GroupInput, StaffAccount, StaffGroup } from "../../services/staff";
import type { Readable } from "../../shared/observable";

export const USERS_SETTINGS_TEXTS = {
  groupAdded: (name: string) => `Kullanıcı grubu eklendi: ${name}.`,
  groupSaved: (name: string) => `Kullanıcı grubu güncellendi: ${name}.`,
  groupRemoved: "Kullanıcı grubu silindi.",
  accountAdded: (name: string) => `Kullanıcı eklendi: ${name}.`,
  accountSaved: (name: string) => `Kullanıcı güncellendi: ${name}.`,
  accountRemoved: "Kullanıcı silindi.",
} as const;

export interface UsersSettingsDeps {
  groups: Readable<readonly StaffGroup[]>;
  accounts: Readable<readonly StaffAccount[]>;
  userGroups: { add(g: GroupInput): Promise<unknown>; update(id: string, g: GroupInput, base?: GroupInput | null): Promise<void>; remove(id: string): Promise<void> };
  userAccounts: { add(a: AccountInput): Promise<unknown>; update(id: string, a: AccountInput, base?: AccountInput | null): Promise<void>; remove(id: string): Promise<void> };
  notify(text: string): void;
  /** A failure in the user's words, under a context. */
  describe(failure: unknown, context: string): string;
}

type AccountForm = Omit<AccountInput, "role">;

export class UsersSettingsUi {
  readonly groups: Readable<readonly StaffGroup[]>;
  readonly accounts: Readable<readonly StaffAccount[]>;

  constructor(private readonly d: UsersSettingsDeps) {
    this.groups = d.groups;
    this.accounts = d.accounts;
  }

  private async report(work: () => Promise<unknown>, done: string, context: string): Promise<boolean> {
    try {
      await work();
      this.d.notify(done);
      return true;
    } catch (e) {
      this.d.notify(this.d.describe(e, context));
      return false;
    }
  }

  /** The account with its group's name as its role (empty for an unknown group). */
  private withRole(a: AccountForm): AccountInput {
    return { ...a, role: this.d.groups.get().find((g) => g._id === a.role_id)?.name ?? "" };
  }

  addGroup(g: GroupInput) {
    return this.report(() => this.d.userGroups.add(g), USERS_SETTINGS_TEXTS.groupAdded(g.name), "Kullanıcı grubu eklenemedi");
  }

  saveGroup(id: string, g: GroupInput, base?: GroupInput | null) {
    return this.report(() => this.d.userGroups.update(id, g, base), USERS_SETTINGS_TEXTS.groupSaved(g.name), "Kullanıcı grubu güncellenemedi");
  }

  removeGroup(id: string) {
    return this.report(() => this.d.userGroups.remove(id), USERS_SETTINGS_TEXTS.groupRemoved, "Kullanıcı grubu silinemedi");
  }

  addAccount(a: AccountForm) {
    return this.report(() => this.d.userAccounts.add(this.withRole(a)), USERS_SETTINGS_TEXTS.accountAdded(a.name), "Kullanıcı eklenemedi");
  }

  saveAccount(id: string, a: AccountForm, base?: AccountForm | null) {
    return this.report(() => this.d.userAccounts.update(id, this.withRole(a), base ? this.withRole(base) : null), USERS_SETTINGS_TEXTS.accountSaved(a.name), "Kullanıcı güncellenemedi");
  }

  removeAccount(id: string) {
    return this.report(() => this.d.userAccounts.remove(id), USERS_SETTINGS_TEXTS.accountRemoved, "Kullanıcı silinemedi");
  }
}
