// Binding the local data to a tenant decides "does any local collection hold documents" from each database's
// info(), never by reading documents: with 20,000 documents it costs about what one info() per database does.
import { anyLocalDocuments } from "../src/app/identity-services";
import { DeviceRole, TENANT_KEY, TenantIsolation } from "../src/services/device-identity";
import { MemorySecrets, quietLog } from "../src/testing/identity-fakes";
import { memoryDb } from "../src/testing/pouch-fixtures";

const DOCS = 20_000;
const ROUNDS = 200;

export async function run(samples = 5): Promise<[string, number][]> {
  const master = memoryDb("bench-master");
  for (let i = 0; i < DOCS; i += 1000) {
    await master.bulkDocs(Array.from({ length: 1000 }, (_, k) => ({ _id: `doc-${String(i + k).padStart(6, "0")}`, db_name: "checks", n: i + k })));
  }
  const stores = [master, memoryDb("bench-credits"), memoryDb("bench-categories"), memoryDb("bench-settings")];
  const store = new MemorySecrets();
  // The wipe itself is not what is measured: only the decision before it.
  const isolation = new TenantIsolation({ store, role: new DeviceRole(store), log: quietLog, onWiped: async () => undefined, localData: { hasDocuments: () => anyLocalDocuments(stores), wipe: async () => undefined } });
  const bind: number[] = [];
  const infos: number[] = [];
  for (let s = 0; s < samples; s++) {
    let t = performance.now();
    for (let r = 0; r < ROUNDS; r++) {
      store.values.delete(TENANT_KEY);
      if ((await isolation.bindLocalData("loc-1")) !== "wiped") throw new Error("expected a wipe decision");
    }
    bind.push((performance.now() - t) * 1e6);
    t = performance.now();
    for (let r = 0; r < ROUNDS; r++) for (const db of stores) await db.info();
    infos.push((performance.now() - t) * 1e6);
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  return [
    ["bindLocalData 200x over 20k local documents", median(bind)],
    ["info() of each local database 200x", median(infos)],
  ];
}
