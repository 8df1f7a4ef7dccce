import { describe, expect, it } from "vitest";
import { CloudKitchenGateway } from "../cloud-gateway";
import type { FetchLike } from "../request";
import { recordingFetch } from "./recording-fetch";

const TOKEN = "d".repeat(64);
const device = (kind: string) => ({ id: "dev-1", organizationId: "o", kind, name: "Mutfak", status: "active" });
const gateway = (fetchImpl: FetchLike) => new CloudKitchenGateway({ baseUrl: "https://api.example", getToken: () => TOKEN, fetchImpl });

describe("cloud enrolment", () => {
  it("enrols as a kitchen display, then reads the location's name with the new token", async () => {
    const f = recordingFetch(
      { status: 200, body: { token: TOKEN, device: device("kds") } },
      { status: 200, body: { deviceId: "dev-1", name: "Mutfak", locationName: "Kadıköy" } },
    );
    await expect(gateway(f).pair({ code: "ABCD1234", deviceName: "Izgara ekranı" })).resolves.toEqual({
      token: TOKEN,
      deviceId: "dev-1",
      storeName: "Kadıköy",
    });
    expect(f.calls[0]?.url).toBe("https://api.example/v1/devices/enroll");
    expect(f.calls[0]?.body).toEqual({ code: "ABCD1234", name: "Izgara ekranı", platform: "kitchen-web", expectedKind: "kds" });
    expect(f.calls[0]?.headers.Authorization).toBeUndefined();
    expect(f.calls[1]?.headers.Authorization).toBe(`Device ${TOKEN}`);
  });

  it("a failing identity read leaves the enrolment standing", async () => {
    const f = recordingFetch({ status: 200, body: { token: TOKEN, device: device("kds") } }, { status: 500 });
    await expect(gateway(f).pair({ code: "ABCD" })).resolves.toEqual({ token: TOKEN, deviceId: "dev-1" });
  });

  it("an enrolment of another kind of device is an unexpected reply", async () => {
    const f = recordingFetch({ status: 200, body: { token: TOKEN, device: device("pos") } });
    await expect(gateway(f).pair({ code: "ABCD" })).rejects.toMatchObject({ kind: "invalid-response" });
    expect(f.calls).toHaveLength(1);
  });

  it.each([
    ["code of 3", { code: "ABC" }],
    ["code of 17", { code: "A".repeat(17) }],
    ["name of 61", { code: "ABCD", deviceName: "n".repeat(61) }],
  ])("input out of bounds (%s) is refused before sending", async (_name, input) => {
    const f = recordingFetch();
    await expect(gateway(f).pair(input)).rejects.toMatchObject({ kind: "rejected" });
    expect(f.calls).toHaveLength(0);
  });

  it("a status change posts only the status", async () => {
    const f = recordingFetch({ status: 200, body: { ticketId: "t 1", status: "READY", idempotent: true } });
    await gateway(f).setStatus("t 1", "READY");
    expect(f.calls[0]?.url).toBe("https://api.example/v1/kitchen/tickets/t%201/status");
    expect(f.calls[0]?.body).toEqual({ status: "READY" });
  });
});
