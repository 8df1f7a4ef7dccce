// The cloud platform of the site: the fake platform over https at the primary's LAN address, under a certificate
// for the platform's own host made by the test CA; its cloud database a document server of its own on loopback.
// The window reaches it through a small proxy that tunnels only the platform's host (and the card terminal
// service's, when the evening has one), its web view taking the certificate for the platform's host and its native
// side trusting the test CA by its setting; browser registers reach it by their page's routing. Every register of
// the site is enrolled here, so that the primary's heartbeat brings its hub the registered list the satellites pair
// through. Another business is a location of its own there, with a cloud database of its own.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { join } from "node:path";
import { ORIGIN, REPO_ROOT } from "../harness.mjs";
import { startFakePlatform } from "../../../tools/fake-platform/fake-platform.mjs";
import { startHubd } from "../hubd.mjs";
import { TENANT } from "./peers.mjs";
import { seededHistory } from "./seed.mjs";
import { hostTunnel } from "./window-driver.mjs";

const MAKE_CERTS = join(REPO_ROOT, "src", "testing", "fake_https", "make_certs.sh");
/** The build's platform address, as every register calls it. */
export const PLATFORM_BASE = JSON.parse(readFileSync(join(REPO_ROOT, "ui", "package.json"), "utf8")).config.platformBase;
export const PLATFORM_HOST = new URL(PLATFORM_BASE).hostname;
/** The window's page origin (the shell's own scheme). */
const WINDOW_ORIGIN = "tezgaro://localhost";
// The organisation the window's stored enrolment names.
export const ORGANIZATION = "org-shell";

/** The platform's row: certificates, cloud database, the fake on the row's address, the window's tunnel. */
export async function startSitePlatform(row, site) {
  const tls = join(row.data, "tls");
  const made = spawnSync("sh", [MAKE_CERTS, tls, PLATFORM_HOST], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  // The cloud already holds the history the primary's folder is seeded with: each of those days reached it while
  // it was open (a closed day's check events are refused now).
  const cloud = await startHubd({ port: 0, store: seededHistory()?.file ?? null });
  const fake = await startFakePlatform({
    host: row.address,
    tls: { cert: readFileSync(join(tls, "server.pem")), key: readFileSync(join(tls, "server.key")) },
    publicUrl: `https://${PLATFORM_HOST}`,
    origin: [WINDOW_ORIGIN, ORIGIN],
    upstream: { url: `${cloud.url}/alldata`, headers: { "x-pairing-key": cloud.secret } },
  });
  const ca = readFileSync(join(tls, "ca.pem"));
  // One request to the fake as a client trusting the test CA and naming the platform's host.
  const send = ({ method, path, headers, body }) =>
    new Promise((resolve, reject) => {
      const { port, hostname } = new URL(fake.url);
      const req = httpsRequest({ host: hostname, port, method, path, headers: { ...headers, host: PLATFORM_HOST }, ca, servername: PLATFORM_HOST }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      });
      req.on("error", reject);
      req.end(body ?? undefined);
    });
  // On the LAN address: a satellite's native side, in its own namespace, goes through it too.
  const tunnel = await hostTunnel({ [PLATFORM_HOST]: { host: row.address, port: Number(new URL(fake.url).port) } }, { listenOn: row.address });
  site.secrets.terminals.push(cloud.secret);
  // The other locations' cloud databases, by location.
  const locations = new Map();
  const platform = {
    fake,
    cloud,
    tunnel,
    /** What the window needs to reach it: its environment and its web view's options. */
    windowEnv: { https_proxy: tunnel.url, HTTPS_PROXY: tunnel.url, no_proxy: "127.0.0.1,localhost,198.18.0.0/15", TEZGARO_CA_FILE: join(tls, "ca.pem") },
    /** The same for a satellite's native side (which runs the hub once it takes over). */
    get nativeEnv() {
      return platform.windowEnv;
    },
    browserOptions: { certificates: [{ host: PLATFORM_HOST, certificateFile: join(tls, "server.pem") }] },
    /** Enrols a register of the site's location under its device token. */
    enrol: (token, device) => fake.addDevice({ locationId: TENANT, organizationId: ORGANIZATION, status: "active", hubGeneration: 1, ...device }, token),
    /** A browser page's platform calls, sent on to the fake (the page's browser does not know the test CA). */
    async route(page) {
      await page.route(`https://${PLATFORM_HOST}/**`, async (route) => {
        const request = route.request();
        const u = new URL(request.url());
        const reply = await send({ method: request.method(), path: `${u.pathname}${u.search}`, headers: request.headers(), body: request.postDataBuffer() }).catch((e) => e);
        if (reply instanceof Error) return route.abort("connectionrefused");
        return route.fulfill(reply);
      });
    },
    /**
     * A location of another business: its cloud database (an empty document server, then `docs`) and an enrolment
     * code for its register (a main one). Gives the code.
     */
    async addLocation({ locationId, organizationId, code, docs = [] }) {
      const db = await startHubd({ port: 0 });
      locations.set(locationId, db);
      site.secrets.terminals.push(db.secret);
      fake.addDatabase(locationId, { name: `db-${locationId}`, upstream: { url: `${db.url}/alldata`, headers: { "x-pairing-key": db.secret } } });
      if (docs.length > 0) {
        const r = await db.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
        assert.equal(r.status, 201, `the location's store answered ${r.status}`);
      }
      fake.addCode(code, { kind: "main", locationId, organizationId });
      return code;
    },
    /** The cloud database's documents whose ids start with the prefix (of the site's location, or `location`'s). */
    async cloudDocs(prefix, { location = null } = {}) {
      const db = location ? locations.get(location) : cloud;
      assert.ok(db, `no cloud database for ${location}`);
      const range = `startkey=${encodeURIComponent(`"${prefix}"`)}&endkey=${encodeURIComponent(`"${prefix}\uffff"`)}`;
      const r = await db.request(`/alldata/_all_docs?include_docs=true&${range}`);
      assert.equal(r.status, 200, `the cloud database answered ${r.status}`);
      return (await r.json()).rows.map((x) => x.doc);
    },
    async stop() {
      await tunnel.close();
      await fake.close();
      await cloud.close();
      for (const db of locations.values()) await db.close();
    },
  };
  site.platform = platform;
  return platform;
}
