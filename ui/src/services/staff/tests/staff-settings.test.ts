import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";
import { ACCOUNT_TEXTS, StaffRefusalError, UserAccounts, UserGroups, groupHasMembersText } from "..";

const opened: MemoryGateway[] = [];
afterEach(async () => void (await Promise.all(opened.splice(0).map((m) => m.close()))));

const perms = { cancelCheck: false, cancelProduct: false, discount: false, payment: false, end: false, moveTable: true, moveProduct: true, giveFree: false, undoPayment: false, acceptOrder: true, reopenCheck: false };
const access = (settings: boolean) => ({ store: true, cashbox: false, endoftheday: false, reports: false, settings });

async function staff() {
  const mem = memoryGateway();
  opened.push(mem);
  const groups = new UserGroups(mem.gateway, () => 1);
  const accounts = new UserAccounts(mem.gateway, groups, () => 1);
  const managers = await groups.add({ name: "Yönetici", description: "", access: access(true), perms });
  const waiters = await groups.add({ name: "Garson", description: "", access: access(false), perms });
  const boss = await accounts.add({ name: "Müdür", role: "Yönetici", role_id: managers, pincode: "1357" });
  return { gw: mem.gateway, groups, accounts, managers, waiters, boss };
}

describe("staff settings writes", () => {
  it("the last manager group losing settings, or its last manager moved out, is refused; nothing changes", async () => {
    const { groups, accounts, managers, waiters, boss } = await staff();
    await accounts.add({ name: "Ali", role: "Garson", role_id: waiters, pincode: "2468" });
    const drop = groups.update(managers, { name: "Yönetici", description: "", access: access(false), perms });
    await expect(drop).rejects.toBeInstanceOf(StaffRefusalError);
    await expect(drop).rejects.toThrow(ACCOUNT_TEXTS.lastManager);
    await expect(accounts.update(boss, { name: "Müdür", role: "Garson", role_id: waiters, pincode: "1357" })).rejects.toThrow(ACCOUNT_TEXTS.lastManager);
    expect((await groups.list()).find((g) => g._id === managers)!.auth).toMatchObject({ components: { settings: true } });
    expect((await accounts.list()).find((u) => u._id === boss)!.role_id).toBe(managers);
    // With a second manager the first may go.
    await accounts.add({ name: "Ayşe", role: "Yönetici", role_id: managers, pincode: "8642" });
    await accounts.update(boss, { name: "Müdür", role: "Garson", role_id: waiters, pincode: "1357" });
  });

  it("a group edit keeps rights the form does not show", async () => {
    const { gw, groups, waiters } = await staff();
    await gw.changeData("users_group", waiters, (g) => ({ ...g, auth: { ...(g.auth as object), refund: true } }));
    await groups.update(waiters, { name: "Servis", description: "Salon", access: access(false), perms: { ...perms, discount: true } });
    const g = (await groups.list()).find((x) => x._id === waiters)!;
    expect(g.auth).toMatchObject({ refund: true, discount: true, components: { store: true, settings: false } });
    expect(g.name).toBe("Servis");
  });

  it("a group with two users is refused with the count, as a text the user sees", async () => {
    const { groups, accounts, waiters } = await staff();
    await accounts.add({ name: "Ali", role: "Garson", role_id: waiters, pincode: "2468" });
    await accounts.add({ name: "Can", role: "Garson", role_id: waiters, pincode: "3579" });
    await expect(groups.remove(waiters)).rejects.toThrow(new StaffRefusalError(groupHasMembersText(2)));
  });

  it.each([
    { pin: "12345", ok: false },
    { pin: "123456", ok: false },
    { pin: "123", ok: false },
    { pin: " 9753 ", ok: true },
  ])("a new account's PIN $pin: accepted $ok", async ({ pin, ok }) => {
    const { accounts, waiters } = await staff();
    const add = accounts.add({ name: "Yeni", role: "Garson", role_id: waiters, pincode: pin });
    if (ok) await expect(add).resolves.toBeTruthy();
    else await expect(add).rejects.toThrow(ACCOUNT_TEXTS.pinShape);
  });

  it("an account stored with a six-digit PIN still reads and may be saved with it unchanged", async () => {
    const { gw, accounts, waiters } = await staff();
    const r = await gw.addData("users", { name: "Eski", role: "Garson", role_id: waiters, pincode: "246813", status: 1, timestamp: 1 });
    const id = String(r.doc!._id);
    expect((await accounts.list()).find((u) => u._id === id)!.pincode).toBe("246813");
    await accounts.update(id, { name: "Eski Personel", role: "Garson", role_id: waiters, pincode: "246813" });
    await expect(accounts.update(id, { name: "Eski", role: "Garson", role_id: waiters, pincode: "24681" })).rejects.toThrow(ACCOUNT_TEXTS.pinShape);
  });
});
