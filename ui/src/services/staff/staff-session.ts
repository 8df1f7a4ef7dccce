// Who is signed in at this register: the account and its group, both null when nobody is.
import { Observable } from "../../shared/observable";
import { ACTIVE, grants, pinDigits, type ActionKey, type ScreenKey, type StaffAccount, type StaffGroup } from "./permissions";

export interface Bound {
  user: StaffAccount;
  group: StaffGroup;
}

function bindable(user: StaffAccount, groups: readonly StaffGroup[]): Bound | null {
  if (user.status !== ACTIVE) return null;
  const group = groups.find((g) => g._id === user.role_id && g.status === ACTIVE);
  return group === undefined ? null : { user, group };
}

function ownerOf(pin: string, users: readonly StaffAccount[]): StaffAccount | null {
  const digits = pinDigits(pin);
  if (digits === "") return null;
  return users.find((u) => u.status === ACTIVE && pinDigits(u.pincode) === digits) ?? null;
}

export class StaffSession {
  readonly activeUser = new Observable<StaffAccount | null>(null);
  readonly activeGroup = new Observable<StaffGroup | null>(null);

  login(pin: string, users: readonly StaffAccount[], groups: readonly StaffGroup[]): Bound | null {
    const owner = ownerOf(pin, users);
    return owner === null ? null : this.bind(owner, groups);
  }

  /** The PIN's owner and group, without signing anybody in. */
  verifyPin(pin: string, users: readonly StaffAccount[], groups: readonly StaffGroup[]): Bound | null {
    const owner = ownerOf(pin, users);
    return owner === null ? null : bindable(owner, groups);
  }

  refresh(users: readonly StaffAccount[], groups: readonly StaffGroup[]): Bound | null {
    const current = this.activeUser.get();
    if (current === null) return null;
    const fresh = users.find((u) => u._id === current._id);
    const bound = fresh === undefined ? null : this.bind(fresh, groups);
    if (bound === null) this.logout();
    return bound;
  }

  logout(): void {
    this.activeUser.set(null);
    this.activeGroup.set(null);
  }

  hasAccess(screen: ScreenKey): boolean {
    return grants(this.activeGroup.get(), { kind: "access", value: screen });
  }

  hasPerm(action: ActionKey): boolean {
    return grants(this.activeGroup.get(), { kind: "perm", value: action });
  }

  private bind(user: StaffAccount, groups: readonly StaffGroup[]): Bound | null {
    const bound = bindable(user, groups);
    if (bound === null) return null;
    this.activeUser.set(bound.user);
    this.activeGroup.set(bound.group);
    return bound;
  }
}
