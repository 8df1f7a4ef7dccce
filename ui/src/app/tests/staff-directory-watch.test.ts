import { afterEach, describe, expect, it } from "vitest";
import { Authorization, StaffProvisioning, StaffSession, UserAccounts, UserGroups } from "../../services/staff";
import { Observable } from "../../shared/observable";
import { memoryGateway, type MemoryGateway } from "../../testing/memory-gateway";
import { forgettingWrites } from "../frame-services";
import { staffDirectoryWatch } from "../staff-directory-watch";

function layer(feedState: string, collections = ["users", "users_group"]) {
  const caches = new Map(collections.map((c) => [c, new Observable<readonly unknown[]>([])]));
  return { cache: (c: string) => caches.get(c), status: { feedState }, caches };
}

function active(initial: ReturnType<typeof layer> | null) {
  const holder = new Observable(initial);
  return {
    holder,
    get current() {
      return holder.get();
    },
    subscribe: (fn: (l: ReturnType<typeof layer> | null) => void) => holder.subscribe(fn),
  };
}

describe("the staff gate's watch of the read model", () => {
  it("is live only on a layer that follows both collections with a live feed", () => {
    expect(staffDirectoryWatch(active(null)).live()).toBe(false);
    expect(staffDirectoryWatch(active(layer("reconnecting"))).live()).toBe(false);
    expect(staffDirectoryWatch(active(layer("live", ["users"]))).live()).toBe(false);
    expect(staffDirectoryWatch(active(layer("live"))).live()).toBe(true);
  });

  it("hears a change to either collection and a new layer, and no longer the old layer's", () => {
    const first = layer("live");
    const a = active(first);
    let heard = 0;
    const taken = () => {
      const n = heard;
      heard = 0;
      return n;
    };
    const stop = staffDirectoryWatch(a).subscribe(() => heard++);
    expect(taken()).toBeGreaterThan(0);
    first.caches.get("users")!.set([{ _id: "u" }]);
    expect(taken()).toBe(1);
    first.caches.get("users_group")!.set([{ _id: "g" }]);
    expect(taken()).toBe(1);
    const second = layer("live");
    a.holder.set(second);
    expect(taken()).toBeGreaterThan(0);
    first.caches.get("users")!.set([]);
    expect(taken()).toBe(0);
    second.caches.get("users")!.set([{ _id: "u" }]);
    expect(taken()).toBe(1);
    stop();
    second.caches.get("users")!.set([]);
    a.holder.set(null);
    expect(taken()).toBe(0);
  });
});

describe("the register's own staff writes", () => {
  let mem: MemoryGateway | null = null;
  afterEach(() => mem?.close());

  it("take effect on the next decision, before the read model has applied them", async () => {
    mem = memoryGateway();
    // As the frame composes them, with a live watch that hears nothing.
    const store = forgettingWrites(mem.gateway, () => auth.forget());
    const groups = new UserGroups(store, () => 1);
    const accounts = new UserAccounts(store, groups, () => 1);
    const auth = new Authorization({ listUsers: () => accounts.list(), listGroups: () => groups.list() }, new StaffSession());
    auth.follow({ subscribe: () => () => undefined, live: () => true });

    await new StaffProvisioning(accounts, groups).createDefaultManager({ name: "Müdür", pin: "1357", repeat: "1357" });
    const [managers] = await groups.list();
    const ali = await accounts.add({ name: "Ali", role: "Yönetici", role_id: managers!._id, pincode: "2468" });
    expect(await auth.signIn("2468")).toEqual({ ok: true, name: "Ali" });
    const store_ = [{ kind: "access", value: "store" }] as const;
    expect((await auth.run(store_, () => undefined)).kind).toBe("allowed");

    await accounts.remove(ali);
    expect(await auth.run(store_, () => undefined)).toMatchObject({ kind: "pin_required", reason: "forbidden" });
  });
});
