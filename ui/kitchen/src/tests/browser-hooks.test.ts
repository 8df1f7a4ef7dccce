// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { keepFullscreen } from "../fullscreen";
import { installErrorTelemetry } from "../telemetry";
import { recordingFetch, type Scripted } from "./recording-fetch";

describe("full screen", () => {
  it("a click or key asks for full screen without browser chrome, unless already there; a refusal is ignored", async () => {
    const ask = vi.fn(() => Promise.reject(new Error("refused")));
    document.documentElement.requestFullscreen = ask as never;
    keepFullscreen(document, window);
    document.body.click();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(ask.mock.calls).toEqual([[{ navigationUI: "hide" }], [{ navigationUI: "hide" }]]);
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => document.documentElement });
    document.body.click();
    expect(ask).toHaveBeenCalledTimes(2);
    await Promise.resolve();
  });
});

describe("the page's uncaught errors", () => {
  it("an error event, one without an error object and an unhandled rejection are each reported once", () => {
    const f = recordingFetch(...Array.from({ length: 3 }, (): Scripted => ({ status: 204 })));
    window.history.replaceState(null, "", "/kitchen/?x=1#kod=ABCD1234");
    installErrorTelemetry({ cloudApiBase: "https://api.example", deviceId: () => undefined, fetchImpl: f }, window);
    window.dispatchEvent(new ErrorEvent("error", { error: new RangeError("taşma") }));
    window.dispatchEvent(new ErrorEvent("error", { message: "Script error." }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = undefined;
    window.dispatchEvent(rejection);
    expect(f.calls.map((c) => c.body)).toEqual([
      expect.objectContaining({ kind: "error", message: "RangeError: taşma", url: "/kitchen/" }),
      { surface: "kitchen", kind: "error", message: "Script error.", url: "/kitchen/", release: "0.1.0" },
      { surface: "kitchen", kind: "unhandledrejection", message: "bilinmeyen ret", url: "/kitchen/", release: "0.1.0" },
    ]);
  });
});
