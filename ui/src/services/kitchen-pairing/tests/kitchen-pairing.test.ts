import { describe, expect, it } from "vitest";
import type { DeviceResult } from "../../../infrastructure/platform-client";
import { KitchenPairing, pairingAnswer } from "../kitchen-pairing";

describe("the platform's kitchen answers as the pairing's value or sentence", () => {
  it.each<[DeviceResult<number>, ReturnType<typeof pairingAnswer<number>>]>([
    [{ kind: "ok", value: 7 }, { ok: true, value: 7 }],
    [{ kind: "unauthorized", problem: "device-revoked" }, { ok: false, text: "Bu kasa Tezgaro hesabına bağlı değil ya da bağlantısı kaldırılmış. Önce “Tezgaro hesabınla devam et” ile bağlayın." }],
    [{ kind: "forbidden", problem: "x" }, { ok: false, text: "Bu kasa mutfak ekranı eşleştiremez." }],
    [{ kind: "conflict", problem: "code-active" }, { ok: false, text: "Platform mutfak ekranı isteği çakıştı (code-active)." }],
    [{ kind: "offline" }, { ok: false, text: "İnternet bağlantısı gerekir." }],
    [{ kind: "not-found" }, { ok: false, text: "Platform mutfak ekranı isteği bulunamadı (HTTP 404)." }],
    [{ kind: "error", cause: new Error("Platform mutfak ekranı isteği başarısız (HTTP 500).") }, { ok: false, text: "Platform mutfak ekranı isteği başarısız (HTTP 500)." }],
  ])("%j", (answer, expected) => {
    expect(pairingAnswer(answer)).toEqual(expected);
  });

  it("a revoke of a display the platform no longer knows succeeds; a listing's 404 does not", async () => {
    const gone = { kind: "not-found" } as const;
    const pairing = new KitchenPairing({ createPairingCode: async () => gone, listDevices: async () => gone, revokeDevice: async () => gone });
    expect(await pairing.revokeDevice("k1")).toEqual({ ok: true, value: null });
    expect(await pairing.listDevices()).toEqual({ ok: false, text: "Platform mutfak ekranı isteği bulunamadı (HTTP 404)." });
  });
});
