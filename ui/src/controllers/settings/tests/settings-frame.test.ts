import { describe, expect, it } from "vitest";
import { ModalForm, SettingsDraft, SettingsFrame, SETTINGS_SECTIONS } from "..";
import { Observable } from "../../../shared/observable";

function frameOf(o: { wide?: boolean; runtime?: "shell" | "web"; developer?: boolean; selected?: string | null } = {}) {
  const selected = new Observable<string | null>(o.selected ?? null);
  const wide = new Observable(o.wide ?? true);
  const developerMode = new Observable(o.developer ?? false);
  let reservations = 0;
  const frame = new SettingsFrame({ selected, wide, developerMode, runtime: o.runtime ?? "shell", refreshReservations: () => (reservations += 1) });
  return { frame, selected, wide, developerMode, reservations: () => reservations };
}
const keys = (f: SettingsFrame) => f.subNav.get()?.items.map((i) => `${i.level}:${i.key}${i.current ? "*" : ""}`) ?? null;

describe("settings frame", () => {
  it("opening the screen clears a section open before, so the about panel shows first", () => {
    const { frame, selected } = frameOf({ selected: "3" });
    expect(selected.get()).toBeNull();
    expect(frame.section.get()).toBeNull();
  });

  it("the diagnostics tile is listed only in developer mode and its selection is cleared when the mode goes off", () => {
    const { frame, developerMode } = frameOf();
    expect(frame.tiles.get().map((t) => t.id)).toEqual(SETTINGS_SECTIONS.filter((s) => s.id !== 12).map((s) => s.id));
    frame.select(12);
    expect(frame.section.get()).toBeNull();
    developerMode.set(true);
    frame.select(12);
    expect(frame.section.get()).toBe(12);
    developerMode.set(false);
    expect(frame.section.get()).toBeNull();
    expect(frame.tiles.get()).toHaveLength(12);
  });

  it.each([
    { name: "a narrow screen unfolds no tile", wide: false, runtime: "shell" as const, tile: 1, unfolds: false },
    { name: "a wide screen unfolds tile 1", wide: true, runtime: "shell" as const, tile: 1, unfolds: true },
    { name: "tile 7 in a browser has no sub-navigation", wide: true, runtime: "web" as const, tile: 7, unfolds: false },
    { name: "tile 7 in the shell unfolds", wide: true, runtime: "shell" as const, tile: 7, unfolds: true },
    { name: "tile 10 never unfolds", wide: true, runtime: "shell" as const, tile: 10, unfolds: false },
  ])("$name", ({ wide, runtime, tile, unfolds }) => {
    const { frame } = frameOf({ wide, runtime });
    frame.select(tile);
    expect(frame.subNav.get() !== null).toBe(unfolds);
  });

  it("the sub-navigation follows the screen's width live", () => {
    const { frame, wide } = frameOf({ wide: false });
    frame.select(4);
    expect(frame.subNav.get()).toBeNull();
    wide.set(true);
    expect(keys(frame)).toEqual(["1:categories*", "1:products", "1:suppliers", "1:warehouse"]);
  });

  it("each section keeps its own tab while another section is shown", () => {
    const { frame } = frameOf();
    frame.select(1);
    frame.subNav.get()!.items.find((i) => i.key === "cards")!.run();
    frame.select(3);
    expect(frame.tabOf(3)).toBe("floor");
    frame.select(1);
    expect(frame.tabOf(1)).toBe("cards");
    expect(keys(frame)).toContain("1:cards*");
  });

  it("the menu tile opens on products the first wide time only, and Kategoriler sends the reset counter", () => {
    const { frame } = frameOf();
    frame.select(2);
    expect(frame.tabOf(2)).toBe("products");
    frame.subNav.get()!.items.find((i) => i.key === "menu")!.run();
    expect(frame.menuReset.get()).toBe(1);
    frame.select(1);
    frame.select(2);
    expect(frame.tabOf(2)).toBe("menu");
    const narrow = frameOf({ wide: false }).frame;
    narrow.select(2);
    expect(narrow.tabOf(2)).toBe("menu");
  });

  it("choosing reservations refreshes them outside a browser only", () => {
    const shell = frameOf();
    shell.frame.select(11);
    shell.frame.select(11);
    expect(shell.reservations()).toBe(2);
    const web = frameOf({ runtime: "web" });
    web.frame.select(11);
    expect(web.reservations()).toBe(0);
  });

  it("the general settings list their level-2 sections only on the Program tab, and store/account keep the section", () => {
    const { frame } = frameOf();
    frame.select(9);
    expect(keys(frame)).toEqual(["1:general*", "2:AppSettings*", "2:ServerSettings", "2:CurrencySettings", "2:DeviceStatus", "1:store", "1:account"]);
    frame.subNav.get()!.items.find((i) => i.key === "CurrencySettings")!.run();
    frame.subNav.get()!.items.find((i) => i.key === "store")!.run();
    expect(frame.generalView.get()).toEqual({ tab: "store", section: "CurrencySettings" });
    expect(keys(frame)).toEqual(["1:general", "1:store*", "1:account"]);
    expect(frame.subNav.get()!.items[0]!.active).toBe(false);
  });
});

type Product = { name: string; price: number };

describe("modal form controller", () => {
  it.each([
    { name: "an untouched form follows the remote record", edit: false, remote: { name: "Çay", price: 20 }, shown: { name: "Çay", price: 20 }, open: true },
    { name: "an edited form keeps what was typed", edit: true, remote: { name: "Çay", price: 20 }, shown: { name: "Çay", price: 99 }, open: true },
    { name: "a remote deletion closes the form", edit: true, remote: null, shown: null, open: false },
  ])("$name", ({ edit, remote, shown, open }) => {
    const f = new ModalForm<Product>(() => ({ name: "", price: 0 }));
    f.openEdit("p1", { name: "Çay", price: 15 });
    if (edit) f.form.get().price = 99;
    f.syncRemote(remote);
    expect(f.open.get()).toBe(open);
    if (shown) expect(f.form.get()).toEqual(shown);
  });

  it("after following a record, later remote changes are judged against the new base", () => {
    const f = new ModalForm<Product>(() => ({ name: "", price: 0 }));
    f.openEdit("p1", { name: "Çay", price: 15 });
    f.syncRemote({ name: "Çay", price: 20 });
    f.syncRemote({ name: "Çay", price: 25 });
    expect(f.form.get().price).toBe(25);
    expect(f.baseRecord).toEqual({ name: "Çay", price: 25 });
  });

  it("a second submit while the first runs is refused and only one save happens", async () => {
    const f = new ModalForm<Product>(() => ({ name: "", price: 0 }));
    f.openEdit("p1", { name: "Çay", price: 15 });
    let release!: () => void;
    const saves: Product[] = [];
    const save = (_id: string, form: Product) => new Promise<boolean>((r) => (saves.push(form), (release = () => r(true))));
    const first = f.submit(() => true, save);
    expect(await f.submit(() => true, save)).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(saves).toHaveLength(1);
    expect(f.open.get()).toBe(false);
    expect(f.submitting.get()).toBe(false);
  });

  it("a save that fails keeps the form; a save finishing after the form was reopened does not close the new one", async () => {
    const f = new ModalForm<Product>(() => ({ name: "", price: 0 }));
    f.openNew();
    expect(await f.submit(() => false, () => true)).toBe(false);
    expect(f.open.get()).toBe(true);
    let release!: () => void;
    const late = f.submit(() => new Promise<boolean>((r) => (release = () => r(true))), () => true);
    f.openEdit("p2", { name: "Su", price: 10 });
    release();
    await late;
    expect(f.open.get()).toBe(true);
    expect(f.editingId.get()).toBe("p2");
  });

  it("askRemove closes the form after a confirmed removal, keeps it when the removal fails", async () => {
    const f = new ModalForm<Product>(() => ({ name: "", price: 0 }));
    f.openEdit("p1", { name: "Çay", price: 15 });
    f.askRemove("Silinsin mi?", () => false);
    expect(f.confirm.pending.get()?.message).toBe("Silinsin mi?");
    f.confirm.pending.get()!.confirm();
    await new Promise((r) => setTimeout(r, 0));
    expect(f.confirm.pending.get()).toBeNull();
    expect(f.open.get()).toBe(true);
    f.askRemove("Silinsin mi?", () => true);
    f.confirm.pending.get()!.confirm();
    await new Promise((r) => setTimeout(r, 0));
    expect(f.open.get()).toBe(false);
  });
});

describe("settings draft", () => {
  type Doc = { _id: string; rev: number; value: { timeout: number } };
  function draftOver(start: Doc) {
    let source = start;
    const draft = new SettingsDraft<Doc, { timeout: number }>({ source: () => source, key: (s) => s._id, build: (s) => ({ ...s.value }) });
    return { draft, setSource: (d: Doc) => (source = d) };
  }

  it("an edit is dirty; saved it shows until the saved document arrives, then the source shows", async () => {
    const first: Doc = { _id: "a", rev: 1, value: { timeout: 300 } };
    const { draft, setSource } = draftOver(first);
    expect(draft.value).toEqual({ timeout: 300 });
    draft.set("timeout", 60);
    expect(draft.dirty).toBe(true);
    expect(await draft.submit(async () => true)).toBe(true);
    expect(draft.dirty).toBe(false);
    expect(draft.value).toEqual({ timeout: 60 });
    setSource({ _id: "a", rev: 2, value: { timeout: 61 } });
    expect(draft.value).toEqual({ timeout: 61 });
  });

  it("a draft over another record is not live, and a failed save stays dirty", async () => {
    const { draft, setSource } = draftOver({ _id: "a", rev: 1, value: { timeout: 300 } });
    draft.set("timeout", 60);
    expect(await draft.submit(async () => false)).toBe(false);
    expect(draft.dirty).toBe(true);
    setSource({ _id: "b", rev: 1, value: { timeout: 10 } });
    expect(draft.dirty).toBe(false);
    expect(draft.value).toEqual({ timeout: 10 });
    draft.reset();
    setSource({ _id: "a", rev: 1, value: { timeout: 300 } });
    expect(draft.value).toEqual({ timeout: 300 });
  });

  it("an edit made while a save runs keeps the draft dirty", async () => {
    const { draft } = draftOver({ _id: "a", rev: 1, value: { timeout: 300 } });
    draft.set("timeout", 60);
    const saving = draft.submit(async () => {
      draft.set("timeout", 70);
      return true;
    });
    await saving;
    expect(draft.dirty).toBe(true);
    expect(draft.value.timeout).toBe(70);
  });
});
