import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  ACCOUNT_TEXTS,
  Authorization,
  DENIAL_TEXTS,
  StaffProvisioning,
  StaffSession,
  UserAccounts,
  UserGroups,
  firstManagerPinError,
  grants,
  groupHasMembersText,
  ownerForbiddenText,
  type StaffAccount,
  type StaffGroup,
} from "..";
import type { LegacyDataService } from "../../../data/gateway";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";

const rights = (screens: Record<string, unknown>, perms: Record<string, unknown> = {}) => ({ components: screens, ...perms });
const group = (id: string, auth: Record<string, unknown>, status = 1): StaffGroup => ({ _id: id, name: id, status, auth });
const user = (id: string, pincode: string, role_id: string, status = 1): StaffAccount => ({ _id: id, name: id, role: role_id, role_id, pincode, status });

const manager = group("Yönetici", rights({ settings: true, store: true }, { payment: true }));
const waiter = group("Garson", rights({ store: true }));

function directory(users: StaffAccount[], groups: StaffGroup[]) {
  const d = { users, groups, fail: false };
  const read = <T>(v: T) => (d.fail ? Promise.reject(new Error("okunamadı")) : Promise.resolve(v));
  return { d, port: { listUsers: () => read(d.users), listGroups: () => read(d.groups) } };
}

describe("rights", () => {
  it.each([
    ["components.settings true", rights({ settings: true }), { kind: "access", value: "settings" }, true],
    ["a truthy text", rights({ settings: "true" }), { kind: "access", value: "settings" }, false],
    ["1 for an action", rights({}, { payment: 1 }), { kind: "perm", value: "payment" }, false],
    ["an action true", rights({}, { payment: true }), { kind: "perm", value: "payment" }, true],
    ["a screen key beside the screens is no screen", rights({}, { settings: true }), { kind: "access", value: "settings" }, false],
  ] as const)("%s", (_name, auth, requirement, granted) => {
    expect(grants(group("g", auth), requirement)).toBe(granted);
  });

  it("compares PINs by their digits; a PIN of no digits matches nobody", () => {
    const s = new StaffSession();
    const users = [user("ali", "1234", "Garson"), user("empty", "", "Garson")];
    expect(s.verifyPin("1-2 3 4", users, [waiter])?.user._id).toBe("ali");
    expect(s.login("--", users, [waiter])).toBeNull();
    expect(s.activeUser.get()).toBeNull();
  });
});

describe("authorization", () => {
  it("an empty directory lets everything run with no actor; an unreadable one grants nothing", async () => {
    const { d, port } = directory([], []);
    const auth = new Authorization(port, new StaffSession());
    let ran = 0;
    expect(await auth.run([{ kind: "perm", value: "payment" }], () => void ran++)).toEqual({ kind: "allowed", actor: null, setupBypass: true });
    d.fail = true;
    expect(await auth.run([], () => void ran++)).toMatchObject({ kind: "denied", reason: "directory_unavailable" });
    expect(await auth.checkEntry()).toEqual({ kind: "unavailable", message: DENIAL_TEXTS.directory_unavailable });
    expect(ran).toBe(1);
  });

  it("a manager's approval runs the action as the manager and keeps the cashier signed in", async () => {
    const { port } = directory([user("kasiyer", "2468", "Garson"), user("mudur", "1357", "Yönetici")], [manager, waiter]);
    const session = new StaffSession();
    const auth = new Authorization(port, session);
    expect(await auth.signIn("2468")).toEqual({ ok: true, name: "kasiyer" });
    const pay = [{ kind: "perm", value: "payment" }] as const;
    expect((await auth.run(pay, () => undefined)).kind).toBe("pin_required");
    expect(await auth.runWithPin(pay, "2468", () => undefined)).toEqual({
      kind: "denied", reason: "forbidden", message: ownerForbiddenText("kasiyer"),
    });
    const actors: unknown[] = [];
    expect((await auth.runWithPin(pay, "1357", (a) => void actors.push(a))).kind).toBe("allowed");
    expect(actors).toEqual([{ id: "mudur", name: "mudur" }]);
    expect(session.activeUser.get()?._id).toBe("kasiyer");
    expect(await auth.runWithPin(pay, "1357", () => undefined, () => false)).toMatchObject({ reason: "context_changed" });
  });

  it("without a signed-in member a PIN that lacks the right signs in and out again", async () => {
    const { port } = directory([user("garson", "2468", "Garson")], [waiter]);
    const session = new StaffSession();
    const auth = new Authorization(port, session);
    expect(await auth.runWithPin([{ kind: "access", value: "settings" }], "2468", () => undefined)).toMatchObject({ reason: "forbidden" });
    expect(session.activeUser.get()).toBeNull();
    expect(await auth.runWithPin([], "9999", () => undefined)).toMatchObject({ reason: "invalid_pin" });
  });

  it("staff only in a disabled group count as none", async () => {
    const { port } = directory([user("ali", "2468", "Garson")], [group("Garson", rights({}), 0)]);
    const auth = new Authorization(port, new StaffSession());
    expect(await auth.checkEntry()).toEqual({ kind: "unavailable", message: DENIAL_TEXTS.no_active_staff });
    expect(await auth.signIn("2468")).toEqual({ ok: false, reason: "no_active_staff" });
  });
});

describe("authorization with a kept directory", () => {
  /** A watch as the read model gives it: `change()` is a batch touching the staff, `live` the feed's state. */
  function watched(users: StaffAccount[], groups: StaffGroup[]) {
    const { d, port } = directory(users, groups);
    let reads = 0;
    const counted = { listUsers: () => (reads++, port.listUsers()), listGroups: () => port.listGroups() };
    const heard = new Set<() => void>();
    const watch = {
      live: true,
      subscribe: (fn: () => void) => (heard.add(fn), fn(), () => void heard.delete(fn)),
    };
    const change = () => heard.forEach((fn) => fn());
    const auth = new Authorization(counted, new StaffSession());
    const stop = auth.follow({ subscribe: watch.subscribe, live: () => watch.live });
    return { d, auth, watch, change, stop, reads: () => reads };
  }
  const store = [{ kind: "access", value: "store" }] as const;

  it("decides from the kept read until the store changes; a right withdrawn or a member removed is refused on the next tap", async () => {
    const w = watched([user("ali", "2468", "Garson"), user("mudur", "1357", "Yönetici")], [manager, waiter]);
    expect(await w.auth.signIn("2468")).toEqual({ ok: true, name: "ali" });
    expect((await w.auth.run(store, () => undefined)).kind).toBe("allowed");
    expect((await w.auth.run(store, () => undefined)).kind).toBe("allowed");
    expect(w.reads()).toBe(1);

    w.d.groups = [manager, group("Garson", rights({ store: false }))];
    w.change();
    expect(await w.auth.run(store, () => undefined)).toMatchObject({ kind: "pin_required", reason: "forbidden" });

    w.d.groups = [manager, waiter];
    w.d.users = [user("mudur", "1357", "Yönetici")];
    w.change();
    expect((await w.auth.run(store, () => undefined)).kind).toBe("pin_required");
    await expect(w.auth.signIn("2468")).resolves.toEqual({ ok: false, reason: "invalid_pin" });
  });

  it("reads the store on every decision while the feed is not live, and once the watch is stopped", async () => {
    const w = watched([user("ali", "2468", "Garson")], [waiter]);
    await w.auth.signIn("2468");
    w.watch.live = false;
    // Changed with nothing heard: a feed that is reconnecting would miss it.
    w.d.groups = [group("Garson", rights({ store: false }))];
    expect((await w.auth.run(store, () => undefined)).kind).toBe("pin_required");
    // Live again before the missed change is heard: what was kept before the outage is not used.
    w.watch.live = true;
    expect((await w.auth.run(store, () => undefined)).kind).toBe("pin_required");
    w.d.groups = [waiter];
    w.change();
    expect((await w.auth.run(store, () => undefined)).kind).toBe("allowed");
    w.stop();
    w.d.groups = [group("Garson", rights({ store: false }))];
    expect((await w.auth.run(store, () => undefined)).kind).toBe("pin_required");
  });

  it("a failed read refuses and is not kept; a read overtaken by a change is not kept either", async () => {
    const w = watched([user("ali", "2468", "Garson")], [waiter]);
    await w.auth.signIn("2468");
    w.d.fail = true;
    w.change();
    let ran = 0;
    expect(await w.auth.run(store, () => void ran++)).toMatchObject({ kind: "denied", reason: "directory_unavailable" });
    expect(await w.auth.run(store, () => void ran++)).toMatchObject({ kind: "denied", reason: "directory_unavailable" });
    expect(ran).toBe(0);

    w.d.fail = false;
    const before = w.reads();
    const decided = w.auth.run(store, () => void ran++);
    // The group changes while the read is under way: the decision may use what it read, the next one may not.
    w.d.groups = [group("Garson", rights({ store: false }))];
    w.change();
    expect((await decided).kind).toBe("allowed");
    expect((await w.auth.run(store, () => void ran++)).kind).toBe("pin_required");
    expect(w.reads()).toBe(before + 2);
  });
});

describe("staff directory writes", () => {
  let mem: MemoryGateway;
  let groups: UserGroups;
  let accounts: UserAccounts;
  let gw: LegacyDataService;
  const full = { access: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true } };
  const perms = { cancelCheck: false, cancelProduct: false, discount: false, payment: true, end: false, moveTable: false, moveProduct: false, giveFree: false, undoPayment: false, acceptOrder: false, reopenCheck: false };
  const noScreens = { store: true, cashbox: false, endoftheday: false, reports: false, settings: false };

  beforeEach(() => {
    mem = memoryGateway();
    gw = mem.gateway;
    groups = new UserGroups(gw, () => 1);
    accounts = new UserAccounts(gw, groups, () => 1);
  });
  afterEach(() => mem.close());

  it("keeps PINs unique among active accounts; a disabled account may share one", async () => {
    const g = await groups.add({ name: "Garson", description: "", access: noScreens, perms });
    const ali = await accounts.add({ name: "Ali", role: "Garson", role_id: g, pincode: "24-68" });
    expect((await accounts.list())[0]?.pincode).toBe("2468");
    await expect(accounts.add({ name: "Can", role: "Garson", role_id: g, pincode: "2468" })).rejects.toThrow(ACCOUNT_TEXTS.pinTaken);
    await accounts.update(ali, { name: "Ali", role: "Garson", role_id: g, pincode: "2468" });
    await gw.updateData("users", ali, { status: 0 });
    await expect(accounts.add({ name: "Can", role: "Garson", role_id: g, pincode: "2468" })).resolves.toBeTruthy();
  });

  it("refuses removing the last active manager and a group with members", async () => {
    const boss = await groups.add({ name: "Yönetici", description: "", ...full, perms });
    const staff = await groups.add({ name: "Garson", description: "", access: noScreens, perms });
    const m = await accounts.add({ name: "Müdür", role: "Yönetici", role_id: boss, pincode: "1357" });
    await accounts.add({ name: "Ali", role: "Garson", role_id: staff, pincode: "2468" });
    await expect(accounts.remove(m)).rejects.toThrow(ACCOUNT_TEXTS.lastManager);
    await expect(groups.remove(staff)).rejects.toThrow(groupHasMembersText(1));
    await accounts.add({ name: "Ayşe", role: "Yönetici", role_id: boss, pincode: "9753" });
    await accounts.remove(m);
    expect((await accounts.list()).map((u) => u.name).sort()).toEqual(["Ali", "Ayşe"]);
  });

  it("sets up the first manager once, with the full manager group", async () => {
    const provisioning = new StaffProvisioning(accounts, groups);
    await provisioning.createDefaultManager({ name: "  Müdür ", pin: "1357", repeat: "1357" });
    const [g] = await groups.list();
    expect(g).toMatchObject({ name: "Yönetici", description: "Mağaza yöneticisi — tüm ekran ve yetkiler" });
    expect(grants(g!, { kind: "perm", value: "reopenCheck" }) && grants(g!, { kind: "access", value: "settings" })).toBe(true);
    expect((await accounts.list())[0]).toMatchObject({ name: "Müdür", role: "Yönetici", role_id: g!._id, pincode: "1357" });
    await expect(provisioning.createDefaultManager({ name: "B", pin: "1357", repeat: "1357" })).rejects.toThrow(ACCOUNT_TEXTS.staffExists);
  });

  it.each([
    ["123", "123", ACCOUNT_TEXTS.pinShape],
    ["12a4", "12a4", ACCOUNT_TEXTS.pinShape],
    ["2580", "2580", ACCOUNT_TEXTS.pinWeak],
    ["7777", "7777", ACCOUNT_TEXTS.pinWeak],
    ["1357", "1358", ACCOUNT_TEXTS.pinMismatch],
    ["1357", "1357", null],
  ])("first manager PIN %s / %s", (pin, repeat, error) => {
    expect(firstManagerPinError(pin, repeat)).toBe(error);
  });
});
