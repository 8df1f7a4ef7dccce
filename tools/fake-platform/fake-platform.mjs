#!/usr/bin/env node
// A stand-in for the cloud platform, without dependencies: every call the front end and the native cloud link
// make, problems as {type, detail}, scripted answers (a queue per call), header and PKCE checks, and a cloud
// database grant whose `url` is this server's own database, which checks the bearer and forwards to a real
// document server on loopback. Run as a program it prints "listening <port>"; imported, startFakePlatform().
import { createHash, randomBytes } from "node:crypto";
import { createServer, request as httpRequest } from "node:http";
import { createServer as createTlsServer } from "node:https";
import { fileURLToPath } from "node:url";
import { gunzipSync } from "node:zlib";

const PROBLEM_BASE = "https://platform.tezgaro.example/problems/";
const json = (res, status, body, headers = {}) => {
  res.writeHead(status, { "content-type": "application/json", ...headers });
  res.end(body === undefined ? "" : JSON.stringify(body));
};
const problem = (res, status, slug, detail = slug, headers = {}) =>
  json(res, status, { type: PROBLEM_BASE + slug, detail }, headers);
const base64url = (buf) => Buffer.from(buf).toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      let raw = Buffer.concat(chunks);
      if (req.headers["content-encoding"] === "gzip" && raw.length > 0) raw = gunzipSync(raw);
      resolve(raw);
    });
    req.on("error", reject);
  });
}
const parse = (raw) => {
  if (raw.length === 0) return null;
  try {
    return JSON.parse(raw.toString("utf8"));
  } catch {
    return undefined;
  }
};

/**
 * options: { origin (allowed for CORS), upstream ({url, headers}) the grant forwards to, dbName, grantMs, tls ({cert,
 * key}: served over https), publicUrl (the address callers reach it by, when a proxy stands between) }. Each
 * location has its own cloud database: `upstream` under `dbName` for every location not given one by
 * addDatabase(locationId, {name, upstream}); a grant opens its device's location's database only.
 * The returned handle: url, calls (every request with its headers), devices, codes, archives, errors, diagnostics,
 * script(call, answers) where call is "METHOD /path" and each answer {status, slug?, detail?, body?}, expireGrants(),
 * addCode(code, {kind, codeChallenge?}), addDevice(device?) giving its token, close(). The same scripting is offered
 * over HTTP under /_fake/ (script, code, device, expire-grants, calls) for tests in other processes.
 */
export async function startFakePlatform(options = {}) {
  const origin = options.origin ?? "http://tezgaro.localhost";
  const dbName = options.dbName ?? "tenant-db";
  const state = {
    calls: [],
    devices: new Map(), // token -> device
    codes: new Map(), // code -> {kind, codeChallenge}
    grants: new Map(), // grant token -> {expiresAt, database}
    databases: new Map(), // locationId -> {name, upstream}
    archives: new Map(),
    kitchen: [],
    errors: [],
    diagnostics: [],
    heartbeats: [],
    scripts: new Map(),
    takeovers: [],
  };
  // The registers of the primary's location it may take as satellites, as its heartbeat hands them over: every
  // other active register there, a former main (after a takeover) among them.
  const registeredSatellites = (primary) =>
    [...state.devices.entries()]
      .filter(([, d]) => (d.kind === "satellite" || d.kind === "main") && d.status === "active" && d.locationId === primary.locationId && d.id !== primary.id)
      .map(([token, d]) => ({ deviceId: d.id, name: d.name, tokenHash: createHash("sha256").update(token).digest("hex") }));
  let url = "";
  // `origin` may list several pages' origins (a window and browser registers): the caller's is answered.
  const origins = [origin].flat();
  const corsFor = (req) => ({
    "access-control-allow-origin": origins.includes(req.headers.origin) ? req.headers.origin : origins[0],
    "access-control-allow-credentials": "true",
    "access-control-expose-headers": "content-type, etag",
  });

  const databaseOf = (locationId) => state.databases.get(locationId) ?? { name: dbName, upstream: options.upstream };

  const deviceOf = (req) => {
    const m = /^Device (.+)$/.exec(req.headers.authorization ?? "");
    return m ? state.devices.get(m[1]) ?? null : null;
  };

  /** `name`: the database the path names; `rest`: the path under it, with the query. */
  async function forward(req, res, name, rest) {
    const cors = corsFor(req);
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? "");
    const grant = m ? state.grants.get(m[1]) : undefined;
    if (!grant || grant.expiresAt <= Date.now()) return problem(res, 401, "grant-invalid", "Erişim izni geçersiz", cors);
    // A grant is for its location's database alone.
    if (name !== grant.database.name) return problem(res, 403, "grant-other-database", "Bu izin bu veritabanı için değil", cors);
    const { upstream } = grant.database;
    if (!upstream) return problem(res, 503, "no-database", "Veritabanı yok", cors);
    const body = await readBody(req);
    const target = new URL(`${upstream.url}${rest}`);
    // The caller's grant goes no further; the document server gets its own credentials, when it has any.
    const headers = { ...req.headers };
    delete headers.authorization;
    delete headers.origin;
    delete headers["content-encoding"];
    Object.assign(headers, upstream.headers, { host: target.host });
    headers["content-length"] = String(body.length);
    const up = httpRequest(target, { method: req.method, headers }, (upRes) => {
      const out = { ...upRes.headers, ...cors };
      res.writeHead(upRes.statusCode ?? 502, out);
      upRes.pipe(res);
    });
    up.on("error", () => problem(res, 502, "upstream-down", "Veritabanına ulaşılamadı", cors));
    up.end(body);
  }

  // The same scripting for a test in another process (the native side's): JSON in, JSON out.
  async function control(req, res, path) {
    const body = parse(await readBody(req)) ?? {};
    switch (`${req.method} ${path}`) {
      case "POST /_fake/script":
        handleOf.script(body.call, body.answers ?? []);
        return json(res, 200, { ok: true });
      case "POST /_fake/code":
        handleOf.addCode(body.code, { kind: body.kind ?? "main", ...(body.codeChallenge ? { codeChallenge: body.codeChallenge } : {}) });
        return json(res, 200, { ok: true });
      case "POST /_fake/device":
        return json(res, 200, { token: handleOf.addDevice(body.device ?? {}) });
      case "POST /_fake/expire-grants":
        handleOf.expireGrants();
        return json(res, 200, { ok: true });
      case "GET /_fake/calls":
        return json(res, 200, state.calls.map((c) => ({ method: c.method, path: c.path, headers: c.headers })));
      default:
        return problem(res, 404, "not-found", "Böyle bir denetim çağrısı yok");
    }
  }

  async function handle(req, res) {
    const cors = corsFor(req);
    const u = new URL(req.url ?? "/", "http://fake");
    const path = u.pathname;
    if (req.method === "OPTIONS") {
      res.writeHead(204, {
        ...cors,
        "access-control-allow-methods": "GET, PUT, POST, DELETE, HEAD",
        "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "content-type",
        "access-control-max-age": "60",
      });
      return res.end();
    }
    if (path.startsWith("/_fake/")) return control(req, res, path);
    if (path.startsWith("/db/")) {
      state.calls.push({ method: req.method, path, headers: req.headers });
      const [, name, rest] = /^\/db\/([^/]*)(.*)$/.exec(path);
      return forward(req, res, decodeURIComponent(name), rest + u.search);
    }
    const raw = await readBody(req);
    const body = parse(raw);
    const call = `${req.method} ${path.replace(/^\/v1/, "")}`;
    state.calls.push({ method: req.method, path, headers: req.headers, body });
    const key = call.replace(/\/day-archives\/.*/, "/day-archives/{id}").replace(/\/kitchen\/devices\/.+/, "/kitchen/devices/{id}");
    const queued = state.scripts.get(key);
    if (queued && queued.length > 0) {
      const next = queued.shift();
      if (next.slug) return problem(res, next.status, next.slug, next.detail ?? next.slug, cors);
      return json(res, next.status, next.body, cors);
    }
    if (body === undefined) return problem(res, 400, "body-invalid", "Gövde JSON değil", cors);
    const needsVersion = ["/devices/me", "/devices/takeover", "/devices/me/couch-token", "/devices/me/heartbeat"];
    const sub = path.replace(/^\/v1/, "");
    if (needsVersion.includes(sub) && !req.headers["x-tezgaro-app-version"]) {
      return problem(res, 400, "app-version-missing", "Uygulama sürümü yok", cors);
    }
    switch (key) {
      case "GET /healthz":
        return json(res, 200, { ok: true }, cors);
      case "POST /devices/enroll": {
        const entry = state.codes.get(body?.code);
        if (!entry) return problem(res, 400, "enrollment-code-invalid", "Kod geçersiz", cors);
        if (entry.codeChallenge !== undefined) {
          const ok = typeof body.codeVerifier === "string" && base64url(createHash("sha256").update(body.codeVerifier).digest()) === entry.codeChallenge;
          if (!ok) return problem(res, 400, "enrollment-code-invalid", "Doğrulayıcı uymuyor", cors);
        }
        const kinds = Array.isArray(body.expectedKind) ? body.expectedKind : typeof body.expectedKind === "string" ? [body.expectedKind] : [];
        if (!kinds.includes(entry.kind)) return problem(res, 409, "device-kind-mismatch", "Kayıt türü uymuyor", cors);
        state.codes.delete(body.code);
        const token = base64url(randomBytes(24));
        const device = {
          id: `pd-${state.devices.size + 1}`, organizationId: entry.organizationId ?? "org-1", locationId: entry.locationId ?? "loc-1", name: String(body.name ?? ""),
          status: "active", kind: entry.kind, hubGeneration: 1, primaryDeviceId: null,
        };
        state.devices.set(token, device);
        // A kitchen display enrolled with a register's pairing code is one of the location's displays.
        if (entry.kind === "kds") state.kitchen.push({ deviceId: device.id, name: device.name, createdAt: new Date().toISOString() });
        return json(res, 201, { device, token, hubGeneration: device.hubGeneration, primaryDeviceId: device.primaryDeviceId }, cors);
      }
    }
    if (key === "POST /telemetry/errors") {
      state.errors.push(body);
      return json(res, 204, undefined, cors);
    }
    if (key === "POST /telemetry/diagnostics") {
      state.diagnostics.push(body);
      return json(res, 202, { id: `diag-${state.diagnostics.length}` }, cors);
    }
    const device = deviceOf(req);
    if (!device || device.status !== "active") return problem(res, 401, "device-token-invalid", "Cihaz anahtarı geçersiz", cors);
    switch (key) {
      case "GET /devices/me":
        return json(res, 200, { ...device, organizationName: "Deneme Lokantası" }, cors);
      case "POST /devices/takeover": {
        // A register of the location (main or satellite) becomes its main: one generation for the whole location,
        // and a takeover that names an older generation than the platform's loses.
        if (device.kind !== "main" && device.kind !== "satellite") return problem(res, 403, "device-not-main", "Ana kasa değil", cors);
        const mates = [...state.devices.values()].filter((d) => d.locationId === device.locationId);
        const current = Math.max(...mates.map((d) => d.hubGeneration ?? 0));
        if (typeof body?.expectedHubGeneration === "number" && body.expectedHubGeneration !== current) {
          return problem(res, 409, "hub-generation-conflict", "Devir başka bir cihaza yapıldı", cors);
        }
        const generation = Math.max(current, typeof body?.minGeneration === "number" ? body.minGeneration : 0) + 1;
        device.kind = "main";
        for (const d of mates) Object.assign(d, { hubGeneration: generation, primaryDeviceId: device.id });
        state.takeovers.push({ deviceId: device.id, generation });
        return json(res, 200, { device, hubGeneration: generation, primaryDeviceId: device.id }, cors);
      }
      case "POST /devices/me/couch-token": {
        const token = base64url(randomBytes(24));
        const expiresAt = Date.now() + (options.grantMs ?? 3_600_000);
        const database = databaseOf(device.locationId);
        state.grants.set(token, { expiresAt, database });
        return json(res, 200, { token, expiresAt: new Date(expiresAt).toISOString(), dbName: database.name, url: `${options.publicUrl ?? url}/db`, mode: "full", kid: "k1" }, cors);
      }
      case "POST /devices/me/heartbeat":
        state.heartbeats.push(body);
        return json(res, 200, { reportedAt: new Date().toISOString(), satellites: registeredSatellites(device) }, cors);
      case "POST /kitchen/pairing-codes": {
        // A one-time enrolment code for a kitchen display, as the kitchen web app redeems it.
        const code = String(100000 + state.codes.size + state.kitchen.length);
        state.codes.set(code, { kind: "kds" });
        return json(res, 200, { code, expiresAt: new Date(Date.now() + 600_000).toISOString() }, cors);
      }
      case "GET /kitchen/me":
        return json(res, 200, { deviceId: device.id, name: device.name, locationName: "Deneme Lokantası" }, cors);
      case "GET /kitchen/devices":
        return json(res, 200, { devices: state.kitchen }, cors);
      case "DELETE /kitchen/devices/{id}":
        {
          const gone = decodeURIComponent(sub.split("/").at(-1));
          const at = state.kitchen.findIndex((d) => d.deviceId === gone);
          if (at >= 0) state.kitchen.splice(at, 1);
          // The display's own token stops working with it.
          for (const d of state.devices.values()) if (d.id === gone && d.kind === "kds") d.status = "revoked";
        }
        return json(res, 204, undefined, cors);
      case "GET /day-archives/{id}": {
        const a = state.archives.get(decodeURIComponent(sub.split("/").at(-1)));
        return a ? json(res, 200, a, cors) : problem(res, 404, "archive-not-found", "Arşiv yok", cors);
      }
      case "PUT /day-archives/{id}": {
        const id = decodeURIComponent(sub.split("/").at(-1));
        const created = !state.archives.has(id);
        state.archives.set(id, body);
        return json(res, created ? 201 : 200, { created }, cors);
      }
      default:
        return problem(res, 404, "not-found", "Böyle bir çağrı yok", cors);
    }
  }

  const serve = (req, res) => {
    handle(req, res).catch((e) => problem(res, 500, "fake-failed", String(e)));
  };
  const server = options.tls ? createTlsServer({ cert: options.tls.cert, key: options.tls.key }, serve) : createServer(serve);
  // Connections kept alive by a client would hold the close. While unreachable (the callers' internet down) every
  // connection is cut as it comes.
  const open = new Set();
  let reachable = true;
  server.on("connection", (s) => {
    if (!reachable) return void s.destroy();
    open.add(s);
    s.on("close", () => open.delete(s));
  });
  await new Promise((resolve) => server.listen(options.port ?? 0, options.host ?? "127.0.0.1", resolve));
  url = `${options.tls ? "https" : "http"}://${options.host ?? "127.0.0.1"}:${server.address().port}`;
  const handleOf = {
    url,
    base: `${url}/v1`,
    ...state,
    get calls() {
      return state.calls;
    },
    /** `entry`: {kind, codeChallenge?, locationId?, organizationId?}: the device the code enrols. */
    addCode(code, entry = { kind: "main" }) {
      state.codes.set(code, entry);
    },
    /** The location's own cloud database: its name in grants and the document server behind it ({url, headers}). */
    addDatabase(locationId, { name, upstream }) {
      state.databases.set(locationId, { name, upstream });
    },
    /** A device already enrolled (under the given token, else a new one): its token. */
    addDevice(device = {}, token = base64url(randomBytes(24))) {
      state.devices.set(token, { id: `pd-${state.devices.size + 1}`, organizationId: "org-1", locationId: "loc-1", name: "Kasa", status: "active", kind: "main", hubGeneration: 1, primaryDeviceId: null, ...device });
      return token;
    },
    /** A new enrolled device and the cloud-database grant it asks for, as a register asks: {device, grant}. */
    async grantDevice() {
      const device = handleOf.addDevice();
      const granted = await fetch(`${handleOf.base}/devices/me/couch-token`, {
        method: "POST",
        headers: { Authorization: `Device ${device}`, Accept: "application/json", "X-Tezgaro-App-Version": "0.1.19" },
      });
      if (granted.status !== 200) throw new Error(`couch-token answered ${granted.status}`);
      // The grant names the server and the database apart; `url` here is the database's own address.
      const grant = await granted.json();
      return { device, grant: { ...grant, url: `${grant.url}/${grant.dbName}` } };
    },
    script(call, answers) {
      state.scripts.set(call, [...(state.scripts.get(call) ?? []), ...answers]);
    },
    /** false: the platform out of every caller's reach (its open connections cut); true: back. */
    setReachable(on) {
      reachable = on;
      if (!on) for (const s of open) s.destroy();
    },
    expireGrants() {
      for (const g of state.grants.values()) g.expiresAt = 0;
    },
    close: () => new Promise((resolve) => {
      server.close(() => resolve());
      for (const s of open) s.destroy();
    }),
  };
  return handleOf;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const portArg = process.argv.indexOf("--port");
  const platform = await startFakePlatform({ port: portArg > 0 ? Number(process.argv[portArg + 1]) : 0 });
  console.log(`listening ${new URL(platform.url).port}`);
}
