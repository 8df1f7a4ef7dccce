// Whether an operation may run: for the signed-in staff member, or for the owner of a PIN typed at the gate. A
// directory that cannot be read grants nothing; an empty directory grants everything (a register without staff
// is not locked). A read is kept for the next decisions only while a watch of the store's changes says it can be:
// any change to the staff or their groups drops it, so a right withdrawn is refused on the very next operation.
import { ACTIVE, grantsAll, type Requirement, type StaffAccount, type StaffGroup } from "./permissions";
import type { StaffSession } from "./staff-session";

export const DENIAL_TEXTS = {
  directory_unavailable: "Personel yetkileri okunamadı; işlem güvenlik nedeniyle durduruldu. Tekrar deneyin.",
  no_active_staff: "Aktif personel hesabı veya rolü bulunamadı.",
  invalid_pin: "Hatalı veya devre dışı PIN. Tekrar deneyin.",
  forbidden: "Bu işlem için yetkili personel PIN kodu gerekli.",
  context_changed: "İşlem bağlamı değişti; lütfen işlemi yeniden başlatın.",
} as const;
export const ownerForbiddenText = (name: string) => `${name} kullanıcısının bu işlem için yetkisi yok.`;

export type DenialReason = keyof typeof DENIAL_TEXTS;
export interface Actor {
  id: string;
  name: string;
}
export type Decision =
  | { kind: "allowed"; actor: Actor | null; setupBypass: boolean }
  | { kind: "denied"; reason: DenialReason; message: string }
  | { kind: "pin_required"; reason: "forbidden"; message: string };

export type EntryCheck =
  | { kind: "unavailable"; message: string }
  | { kind: "no_staff" }
  | { kind: "not_required" }
  | { kind: "required" };

export type SignIn = { ok: true; name: string } | { ok: false; reason: "directory_unavailable" | "no_active_staff" | "invalid_pin" };

/** The `list` operations of the user and group services, read together. */
export interface StaffDirectory {
  listUsers(): Promise<readonly StaffAccount[]>;
  listGroups(): Promise<readonly StaffGroup[]>;
}

/**
 * Tells when the directory in the store may have changed: `subscribe` calls back on every change to the staff or
 * their groups (and at once); `live()` is false while changes could go unheard (no feed, a feed reconnecting).
 */
export interface DirectoryWatch {
  subscribe(changed: () => void): () => void;
  live(): boolean;
}

type Directory = { users: readonly StaffAccount[]; groups: readonly StaffGroup[] };

const denied = (reason: DenialReason, message: string = DENIAL_TEXTS[reason]): Decision => ({ kind: "denied", reason, message });
const actorOf = (u: StaffAccount): Actor => ({ id: u._id, name: u.name });

function hasActiveStaff({ users, groups }: Directory): boolean {
  const active = new Set(groups.filter((g) => g.status === ACTIVE).map((g) => g._id));
  return users.some((u) => u.status === ACTIVE && active.has(u.role_id));
}

export class Authorization {
  private kept: Directory | null = null;
  /** Counts the drops: a read that started before one is not kept. */
  private generation = 0;
  private watch: DirectoryWatch | null = null;

  constructor(
    private readonly directory: StaffDirectory,
    private readonly session: StaffSession,
  ) {}

  /** Keeps reads while `watch` follows the store; the returned call stops it (every decision reads again). */
  follow(watch: DirectoryWatch): () => void {
    this.forget();
    this.watch = watch;
    const unsubscribe = watch.subscribe(() => this.forget());
    return () => {
      unsubscribe();
      if (this.watch === watch) this.watch = null;
      this.forget();
    };
  }

  /** Drops the kept read: the next decision reads the store. */
  forget(): void {
    this.kept = null;
    this.generation++;
  }

  private async read(): Promise<Directory | null> {
    const watch = this.watch;
    if (this.kept !== null && watch !== null && watch.live()) return this.kept;
    // A feed that was down may have missed changes: what was kept before it went down is not used again.
    this.kept = null;
    const generation = this.generation;
    try {
      const [users, groups] = await Promise.all([this.directory.listUsers(), this.directory.listGroups()]);
      const dir = { users, groups };
      if (watch !== null && this.watch === watch && generation === this.generation && watch.live()) this.kept = dir;
      return dir;
    } catch {
      return null;
    }
  }

  /** Steps shared by both decisions: the directory read, the empty directory, no active staff. */
  private async prelude(): Promise<Decision | Directory> {
    const dir = await this.read();
    if (dir === null) return denied("directory_unavailable");
    if (dir.users.length === 0) {
      this.session.logout();
      return { kind: "allowed", actor: null, setupBypass: true };
    }
    if (!hasActiveStaff(dir)) {
      this.session.logout();
      return denied("no_active_staff");
    }
    return dir;
  }

  async checkEntry(): Promise<EntryCheck> {
    const dir = await this.read();
    if (dir === null) return { kind: "unavailable", message: DENIAL_TEXTS.directory_unavailable };
    if (dir.users.length === 0) {
      this.session.logout();
      return { kind: "no_staff" };
    }
    if (!hasActiveStaff(dir)) {
      this.session.logout();
      return { kind: "unavailable", message: DENIAL_TEXTS.no_active_staff };
    }
    return this.session.refresh(dir.users, dir.groups) === null ? { kind: "required" } : { kind: "not_required" };
  }

  async signIn(pin: string): Promise<SignIn> {
    const dir = await this.read();
    if (dir === null) return { ok: false, reason: "directory_unavailable" };
    if (!hasActiveStaff(dir)) {
      this.session.logout();
      return { ok: false, reason: "no_active_staff" };
    }
    const bound = this.session.login(pin, dir.users, dir.groups);
    return bound === null ? { ok: false, reason: "invalid_pin" } : { ok: true, name: bound.user.name };
  }

  async authorizeActive(requirements: readonly Requirement[]): Promise<Decision> {
    const pre = await this.prelude();
    if ("kind" in pre) return pre;
    const bound = this.session.refresh(pre.users, pre.groups);
    if (bound === null || !grantsAll(bound.group, requirements)) {
      return { kind: "pin_required", reason: "forbidden", message: DENIAL_TEXTS.forbidden };
    }
    return { kind: "allowed", actor: actorOf(bound.user), setupBypass: false };
  }

  async authorizeWithPin(requirements: readonly Requirement[], pin: string): Promise<Decision> {
    const pre = await this.prelude();
    if ("kind" in pre) return pre;
    if (this.session.activeUser.get() !== null) {
      // An approval by another member: the signed-in one stays signed in.
      const owner = this.session.verifyPin(pin, pre.users, pre.groups);
      if (owner === null) return denied("invalid_pin");
      if (!grantsAll(owner.group, requirements)) return denied("forbidden", ownerForbiddenText(owner.user.name));
      return { kind: "allowed", actor: actorOf(owner.user), setupBypass: false };
    }
    const bound = this.session.login(pin, pre.users, pre.groups);
    if (bound === null) return denied("invalid_pin");
    if (!grantsAll(bound.group, requirements)) {
      this.session.logout();
      return denied("forbidden", ownerForbiddenText(bound.user.name));
    }
    return { kind: "allowed", actor: actorOf(bound.user), setupBypass: false };
  }

  run<T>(requirements: readonly Requirement[], action: (actor: Actor | null) => Promise<T> | T, stillValid: () => boolean = () => true) {
    return this.execute(this.authorizeActive(requirements), action, stillValid);
  }

  runWithPin<T>(
    requirements: readonly Requirement[],
    pin: string,
    action: (actor: Actor | null) => Promise<T> | T,
    stillValid: () => boolean = () => true,
  ) {
    return this.execute(this.authorizeWithPin(requirements, pin), action, stillValid);
  }

  authorizeTakeover(pin: string): Promise<Decision> {
    return this.authorizeWithPin([{ kind: "access", value: "settings" }], pin);
  }

  private async execute<T>(
    decided: Promise<Decision>,
    action: (actor: Actor | null) => Promise<T> | T,
    stillValid: () => boolean,
  ): Promise<Decision> {
    const decision = await decided;
    if (decision.kind !== "allowed") return decision;
    if (!stillValid()) return denied("context_changed");
    await action(decision.actor);
    return decision;
  }
}
