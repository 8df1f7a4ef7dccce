import { describe, expect, it } from "vitest";
import { KitchenApiError } from "../errors";
import { LanKitchenGateway } from "../lan-gateway";
import type { FetchLike } from "../request";
import { recordingFetch, ticket } from "./recording-fetch";

const TOKEN = "b".repeat(64);
const IDENTITY = { status: 200, body: { deviceId: "kds-1", name: "Mutfak", tenantId: "T1" } };

function gateway(fetchImpl: FetchLike, nowMs: { value: number }, token = () => TOKEN) {
  return new LanKitchenGateway({ baseUrl: "http://hub", getToken: token, fetchImpl, now: () => nowMs.value });
}

describe("the LAN ticket feed is cached by filter and ETag", () => {
  it("a 304 gives the cached tickets with the hub's time estimated from the last listing", async () => {
    const clock = { value: Date.parse("2026-03-01T09:59:50.000Z") };
    const f = recordingFetch(
      { status: 200, body: { tickets: [ticket("t1")], serverTime: "2026-03-01T10:00:00.000Z" }, headers: { ETag: '"e1"' } },
      { status: 304 },
    );
    const g = gateway(f, clock);
    const first = await g.listTickets();
    clock.value += 5_000;
    const second = await g.listTickets();
    expect(f.calls[1]?.headers["If-None-Match"]).toBe('"e1"');
    expect(second.tickets).toEqual(first.tickets);
    expect(second.serverTime).toBe("2026-03-01T10:00:05.000Z");
  });

  it("another filter sends no If-None-Match until its own first 200, and a reply without ETag clears the cache", async () => {
    const clock = { value: 0 };
    const reply = (etag?: string) => ({
      status: 200,
      body: { tickets: [], serverTime: "2026-03-01T10:00:00.000Z" },
      ...(etag ? { headers: { ETag: etag } } : {}),
    });
    const f = recordingFetch(reply('"all"'), reply('"grill"'), reply('"grill2"'), reply(), reply());
    const g = gateway(f, clock);
    await g.listTickets();
    await g.listTickets(["Izgara"]);
    await g.listTickets(["Izgara"]);
    await g.listTickets(["Izgara"]);
    await g.listTickets(["Izgara"]);
    expect(f.calls.map((c) => c.headers["If-None-Match"])).toEqual([undefined, undefined, '"grill"', '"grill2"', undefined]);
  });
});

describe("LAN status changes", () => {
  it("a ticket never listed fails with Fiş listede değil and sends nothing", async () => {
    const f = recordingFetch();
    const e = await gateway(f, { value: 0 }).setStatus("t9", "READY").catch((x: unknown) => x);
    expect(e).toBeInstanceOf(KitchenApiError);
    expect(e).toMatchObject({ kind: "rejected", message: "Fiş listede değil.", status: 404 });
    expect(f.calls).toHaveLength(0);
  });

  it("the event document has its members in order, one hub instant and the identity read once per token", async () => {
    const clock = { value: Date.parse("2026-03-01T09:00:00.000Z") };
    let token = TOKEN;
    const status = (s: string) => ({ status: 200, body: { ticketId: "t/1", status: s, idempotent: false } });
    const f = recordingFetch(
      { status: 200, body: { tickets: [ticket("t/1", "c1")], serverTime: "2026-03-01T09:00:02.500Z" } },
      IDENTITY,
      status("PREPARING"),
      status("READY"),
      IDENTITY,
      status("READY"),
    );
    const g = gateway(f, clock, () => token);
    await g.listTickets();
    await g.setStatus("t/1", "PREPARING");
    await g.setStatus("t/1", "READY");
    token = "c".repeat(64);
    await g.setStatus("t/1", "READY");
    expect(f.calls.map((c) => c.url.replace("http://hub", ""))).toEqual([
      "/_tezgaro/kitchen/tickets",
      "/_tezgaro/kitchen/me",
      "/_tezgaro/kitchen/tickets/t%2F1/status",
      "/_tezgaro/kitchen/tickets/t%2F1/status",
      "/_tezgaro/kitchen/me",
      "/_tezgaro/kitchen/tickets/t%2F1/status",
    ]);
    const sent = f.calls[2]?.body as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual([
      "_id", "db_name", "type", "schemaVersion", "createdAt", "updatedAt", "deviceId", "tenantId", "ticketId", "checkId",
      "status", "kitchenDeviceId", "occurredAt",
    ]);
    const at = "2026-03-01T09:00:02.500Z";
    expect(sent).toEqual({
      _id: "kitchen-event:t/1:PREPARING", db_name: "kitchen_events", type: "kitchen_event", schemaVersion: 1,
      createdAt: at, updatedAt: at, deviceId: "kds-1", tenantId: "T1", ticketId: "t/1", checkId: "c1",
      status: "PREPARING", kitchenDeviceId: "kds-1", occurredAt: at,
    });
    expect(f.calls[2]?.headers["Content-Type"]).toBe("application/json");
  });

  it("a hub whose identity has no tenant id gets no status report", async () => {
    const f = recordingFetch(
      { status: 200, body: { tickets: [ticket("t1")], serverTime: "2026-03-01T09:00:00.000Z" } },
      { status: 200, body: { deviceId: "kds-1", name: "Mutfak" } },
    );
    const g = gateway(f, { value: 0 });
    await g.listTickets();
    await expect(g.setStatus("t1", "READY")).rejects.toMatchObject({ kind: "invalid-response", message: "Yanıt şemaya uymuyor." });
    expect(f.calls).toHaveLength(2);
  });

  it("a status outside PREPARING and READY is refused before anything is sent", async () => {
    const f = recordingFetch();
    await expect(gateway(f, { value: 0 }).setStatus("t1", "CANCELLED" as "READY")).rejects.not.toBeInstanceOf(KitchenApiError);
    expect(f.calls).toHaveLength(0);
  });
});
