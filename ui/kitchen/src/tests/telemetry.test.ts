import { describe, expect, it } from "vitest";
import { ErrorReporter, RELEASE } from "../telemetry";
import { recordingFetch, type Scripted } from "./recording-fetch";

function reporter(clock: { value: number }, replies = 20) {
  const f = recordingFetch(...Array.from({ length: replies }, (): Scripted => ({ status: 204 })));
  const r = new ErrorReporter({
    cloudApiBase: "https://api.example/",
    deviceId: () => "kds-1",
    path: () => "/kitchen/",
    fetchImpl: f,
    now: () => clock.value,
  });
  return { r, f };
}

describe("error telemetry", () => {
  it("six different errors in a minute send five; the next minute sends again", () => {
    const clock = { value: 1_000 };
    const { r, f } = reporter(clock);
    for (let i = 0; i < 6; i++) r.report("error", new Error(`hata ${i}`));
    expect(f.calls).toHaveLength(5);
    clock.value += 60_000;
    r.report("error", new Error("hata 6"));
    expect(f.calls).toHaveLength(6);
  });

  it("the same error twice within a minute is sent once, again after the minute", () => {
    const clock = { value: 0 };
    const { r, f } = reporter(clock);
    const error = new TypeError("x is undefined");
    r.report("error", error);
    clock.value = 59_999;
    r.report("error", error);
    expect(f.calls).toHaveLength(1);
    clock.value = 60_000;
    r.report("error", error);
    expect(f.calls).toHaveLength(2);
  });

  it("the body names the kitchen, the display and the page's path only, cut to size, without credentials", () => {
    const { r, f } = reporter({ value: 0 });
    const error = new Error("m".repeat(5_000));
    error.stack = "s".repeat(20_000);
    r.report("error", error);
    r.report("unhandledrejection", { why: "gone" });
    const [first, second] = f.calls;
    expect(first?.url).toBe("https://api.example/v1/telemetry/errors");
    expect(first?.init).toMatchObject({ method: "POST", keepalive: true, credentials: "omit", headers: { "content-type": "application/json" } });
    const body = first?.body as Record<string, string>;
    expect([body.message?.length, body.stack?.length]).toEqual([4_000, 16_000]);
    expect(body).toMatchObject({ surface: "kitchen", kind: "error", url: "/kitchen/", release: RELEASE, device: "kds-1" });
    expect(second?.body).toEqual({
      surface: "kitchen", kind: "unhandledrejection", message: '{"why":"gone"}', url: "/kitchen/", release: "0.1.0", device: "kds-1",
    });
  });

  it("never throws, whether fetch rejects or throws at once", async () => {
    const throwing = new ErrorReporter({
      cloudApiBase: "https://api.example",
      deviceId: () => null,
      path: () => "/",
      fetchImpl: () => {
        throw new Error("blocked");
      },
    });
    expect(() => throwing.report("error", "x")).not.toThrow();
    const { r } = reporter({ value: 0 }, 0);
    expect(() => r.report("error", "y")).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
