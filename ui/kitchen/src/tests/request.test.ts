import { afterEach, describe, expect, it, vi } from "vitest";
import { CloudKitchenGateway } from "../cloud-gateway";
import { KitchenApiError } from "../errors";
import type { KitchenGateway } from "../gateway";
import { LanKitchenGateway } from "../lan-gateway";
import type { FetchLike } from "../request";
import { recordingFetch, type Scripted, ticket } from "./recording-fetch";

const TOKEN = "a".repeat(64);
const lan = (fetchImpl: FetchLike, token: string | null = TOKEN) =>
  new LanKitchenGateway({ baseUrl: "http://198.18.0.1:5984//", getToken: () => token, fetchImpl });
const cloud = (fetchImpl: FetchLike, token: string | null = TOKEN) =>
  new CloudKitchenGateway({ baseUrl: "https://api.example/", getToken: () => token, fetchImpl });
const tickets = { status: 200, body: { tickets: [ticket("t1")], serverTime: "2026-03-01T10:00:00.000Z" } };

async function failure(promise: Promise<unknown>): Promise<KitchenApiError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(KitchenApiError);
  return error as KitchenApiError;
}

afterEach(() => vi.useRealTimers());

describe("the request routine sends one shape of request", () => {
  it("a device call carries Accept and the device token, without cache or cookies", async () => {
    const f = recordingFetch(tickets, tickets);
    await lan(f).listTickets(["Izgara", "Soğuk büfe"]);
    await cloud(f).listTickets();
    const [onLan, inCloud] = f.calls;
    expect(onLan?.url).toBe("http://198.18.0.1:5984/_tezgaro/kitchen/tickets?printers=Izgara%2CSo%C4%9Fuk%20b%C3%BCfe");
    expect(inCloud?.url).toBe("https://api.example/v1/kitchen/tickets");
    for (const call of f.calls) {
      expect(call.headers).toEqual({ Accept: "application/json", Authorization: `Device ${TOKEN}` });
      expect(call.init).toMatchObject({ method: "GET", cache: "no-store", credentials: "omit" });
      expect(call.init.signal).toBeInstanceOf(AbortSignal);
    }
  });

  it("pairing sends JSON without a token", async () => {
    const f = recordingFetch({ status: 200, body: { token: TOKEN, deviceId: "d1" } });
    await expect(lan(f, null).pair({ code: "ABCD12" })).resolves.toEqual({ token: TOKEN, deviceId: "d1" });
    expect(f.calls[0]?.url).toBe("http://198.18.0.1:5984/_tezgaro/kitchen/pair");
    expect(f.calls[0]?.headers).toEqual({ Accept: "application/json", "Content-Type": "application/json" });
    expect(f.calls[0]?.body).toEqual({ code: "ABCD12", deviceName: "Mutfak ekranı" });
  });

  it("an unpaired display fails a device call without sending", async () => {
    const f = recordingFetch();
    for (const gateway of [lan(f, null), cloud(f, "")] as KitchenGateway[]) {
      const e = await failure(gateway.listPrinters());
      expect([e.kind, e.message]).toEqual(["unauthorized", "Cihaz eşleştirilmemiş."]);
    }
    expect(f.calls).toHaveLength(0);
  });

  it.each([
    ["lan", 8_000, "Kasaya ulaşılamadı."],
    ["cloud", 10_000, "Sunucuya ulaşılamadı."],
  ] as const)("a %s request that gets no answer is aborted after %i ms", async (mode, ms, text) => {
    vi.useFakeTimers();
    const hanging: FetchLike = (_url, init) =>
      new Promise((_resolve, reject) => init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    const gateway = mode === "lan" ? lan(hanging) : cloud(hanging);
    let settled: unknown = null;
    const call = gateway.listPrinters().catch((e: unknown) => (settled = e));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(settled).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await call;
    expect(settled).toMatchObject({ kind: "network", message: text });
  });
});

describe("every answer but a good one is a KitchenApiError of one kind", () => {
  const rows: [string, Scripted, string, string, number | undefined][] = [
    ["network error", "network-error", "network", "Kasaya ulaşılamadı.|Sunucuya ulaşılamadı.", undefined],
    ["401 with a token", { status: 401, body: {} }, "unauthorized", "Belirteç geçersiz.", 401],
    ["500", { status: 500, body: {} }, "server", "Kasa hatası (500).|Sunucu hatası (500).", 500],
    ["503", { status: 503, text: "down" }, "server", "Kasa hatası (503).|Sunucu hatası (503).", 503],
    ["404", { status: 404, body: {} }, "rejected", "İstek reddedildi (404).", 404],
    ["304 without If-None-Match", { status: 304 }, "rejected", "İstek reddedildi (304).", 304],
    ["HTML body", { status: 200, text: "<html>" }, "invalid-response", "Yanıt JSON değil.", 200],
    ["wrong member type", { status: 200, body: { printers: [1] } }, "invalid-response", "Yanıt şemaya uymuyor.", 200],
  ];
  it.each(rows)("%s", async (_name, reply, kind, texts, status) => {
    const [lanText, cloudText = lanText] = texts.split("|");
    for (const [gateway, text] of [
      [lan(recordingFetch(reply)), lanText],
      [cloud(recordingFetch(reply)), cloudText],
    ] as const) {
      const e = await failure(gateway.listPrinters());
      expect({ kind: e.kind, message: e.message, status: e.status }).toEqual({ kind, message: text, status });
    }
  });

  it("a 401 to pairing is a refusal of the code, not a lost token", async () => {
    for (const gateway of [lan(recordingFetch({ status: 401, body: {} }), null), cloud(recordingFetch({ status: 401, body: {} }), null)]) {
      const e = await failure(gateway.pair({ code: "ABCD" }));
      expect([e.kind, e.status]).toEqual(["rejected", 401]);
    }
  });

  it("extra members are ignored, missing or mistyped ones are not", async () => {
    const extra = recordingFetch({ status: 200, body: { printers: ["Izgara"], more: true } });
    await expect(lan(extra).listPrinters()).resolves.toEqual(["Izgara"]);
    const badTime = recordingFetch({ status: 200, body: { tickets: [], serverTime: "dün" } });
    expect((await failure(lan(badTime).listTickets())).kind).toBe("invalid-response");
    const badQuantity = { ...ticket("t1"), items: [{ lineId: "l", name: "n", quantity: 0 }] };
    const zero = recordingFetch({ status: 200, body: { tickets: [badQuantity], serverTime: "2026-03-01T10:00:00+03:00" } });
    expect((await failure(cloud(zero).listTickets())).kind).toBe("invalid-response");
  });
});
