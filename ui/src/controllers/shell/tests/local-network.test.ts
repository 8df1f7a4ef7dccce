import { describe, expect, it } from "vitest";
import { LOCAL_NETWORK_EVERY_MS, LocalNetworkWatch, localNetworkUp, primaryNetworkBanner } from "..";
import { virtualTimers } from "../../../testing/memory-gateway";

const NO_NETWORK = "Ağ bağlantısı yok — uydular bu kasaya ulaşamayabilir. Başka cihazda devralma yapılırsa bu cihazdaki işlemler aktarılmaz.";
const NO_INTERNET = "İnternet bağlantısı yok — nakit satış ve uydular çalışıyor; kart tahsilatı ve bulut senkronu bekleniyor.";

describe("the primary's local-network flag", () => {
  it.each([
    // A LAN with an address but no default route: the web view calls itself offline, the interfaces say otherwise.
    ["connected", false, true],
    ["connected", true, true],
    ["disconnected", true, false],
    ["unknown", true, true],
    ["unknown", false, false],
  ])("native %s with the browser online %s reads %s", (status, online, up) => {
    expect(localNetworkUp(status, online)).toBe(up);
  });

  it("shows the internet banner, not the no-network one, for a LAN that is up without internet", () => {
    const banner = (status: string, internet: boolean) => primaryNetworkBanner(localNetworkUp(status, false), internet);
    expect(banner("connected", false)).toEqual({ tone: "info", text: NO_INTERNET });
    expect(banner("connected", true)).toBeNull();
    expect(banner("disconnected", false)).toEqual({ tone: "warning", text: NO_NETWORK });
  });

  it("follows the native answer on its period and at a browser event, and a late older answer never overwrites a newer one", async () => {
    const { rt, timers } = virtualTimers();
    const answers: ((s: string) => void)[] = [];
    let fire: () => void = () => undefined;
    const watch = new LocalNetworkWatch({
      status: () => new Promise<string>((resolve) => answers.push(resolve)),
      browserOnline: () => false,
      timers,
      listen: (recheck) => ((fire = recheck), () => void (fire = () => undefined)),
    });
    const seen: boolean[] = [];
    watch.up.subscribe((v) => seen.push(v));
    watch.start();
    expect(seen).toEqual([false]);
    answers.shift()!("connected");
    await Promise.resolve();
    expect(watch.up.get()).toBe(true);

    rt.advance(LOCAL_NETWORK_EVERY_MS);
    expect(answers).toHaveLength(1);
    const late = answers.shift()!;
    fire();
    answers.shift()!("disconnected");
    await Promise.resolve();
    late("connected");
    await Promise.resolve();
    expect(watch.up.get()).toBe(false);

    watch.stop();
    rt.advance(LOCAL_NETWORK_EVERY_MS * 3);
    fire();
    expect(answers).toHaveLength(0);
  });
});
