import { describe, expect, it, vi } from "vitest";
import { type AudioContextLike, type GestureTarget, SoundController } from "../sound";
import { SettingsStore, SOUND_KEY } from "../storage";

function fakeAudio() {
  const calls: string[] = [];
  const ctx: AudioContextLike & { state: string; failNext: boolean } = {
    state: "suspended",
    currentTime: 1,
    destination: "out",
    failNext: false,
    resume: vi.fn(async () => void (ctx.state = "running")),
    createOscillator: () => {
      if (ctx.failNext) throw new Error("no audio device");
      return {
        type: "",
        frequency: { setValueAtTime: (v: number, t: number) => calls.push(`freq ${v} @${t.toFixed(2)}`) },
        connect: () => undefined,
        start: (t: number) => void calls.push(`start @${t.toFixed(2)}`),
        stop: (t: number) => void calls.push(`stop @${t.toFixed(2)}`),
      };
    },
    createGain: () => ({
      gain: {
        setValueAtTime: (v: number, t: number) => calls.push(`gain ${v} @${t.toFixed(2)}`),
        exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`ramp ${v} @${t.toFixed(2)}`),
      },
      connect: () => undefined,
    }),
  };
  return { ctx, calls };
}

function gestures(): GestureTarget & { fire(type: string): void; count(): number } {
  const runs = new Map<string, Set<() => void>>();
  return {
    addEventListener: (t, r) => void (runs.get(t) ?? runs.set(t, new Set()).get(t))?.add(r),
    removeEventListener: (t, r) => void runs.get(t)?.delete(r),
    fire: (t) => runs.get(t)?.forEach((r) => r()),
    count: () => [...runs.values()].reduce((n, s) => n + s.size, 0),
  };
}

function setup(stored?: string) {
  const data = new Map<string, string>(stored === undefined ? [] : [[SOUND_KEY, stored]]);
  const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: () => {} };
  const audio = fakeAudio();
  const onError = vi.fn();
  const sound = new SoundController(new SettingsStore(storage), () => audio.ctx, onError);
  return { sound, data, audio, onError };
}

describe("sound", () => {
  it("stays silent until the first tap, even when enabled; the gesture listeners go once it unlocked", async () => {
    const s = setup();
    const doc = gestures();
    s.sound.installGestureUnlock(doc);
    s.sound.notifyNewTickets(2);
    expect(s.audio.calls).toEqual([]);
    doc.fire("pointerdown");
    await vi.waitFor(() => expect(s.sound.get().active).toBe(true));
    expect(doc.count()).toBe(0);
    s.sound.notifyNewTickets(0);
    expect(s.audio.calls).toEqual([]);
    s.sound.notifyNewTickets(1);
    await vi.waitFor(() => expect(s.audio.calls.length).toBeGreaterThan(0));
  });

  it("plays 880, 1175 and 880 Hz, 220 ms apart and 160 ms long, rising to 0.35 in 20 ms and stopping 20 ms after", async () => {
    const s = setup();
    await s.sound.unlock();
    s.sound.notifyNewTickets(1);
    await vi.waitFor(() => expect(s.audio.calls).toHaveLength(18));
    expect(s.audio.calls).toEqual(
      [
        [880, 1.02],
        [1175, 1.24],
        [880, 1.46],
      ].flatMap(([hz, t]) => [
        `freq ${hz} @${t!.toFixed(2)}`,
        `gain 0.0001 @${t!.toFixed(2)}`,
        `ramp 0.35 @${(t! + 0.02).toFixed(2)}`,
        `ramp 0.0001 @${(t! + 0.16).toFixed(2)}`,
        `start @${t!.toFixed(2)}`,
        `stop @${(t! + 0.18).toFixed(2)}`,
      ]),
    );
  });

  it("toggle stores 0 and 1 and plays a test chime when turned on and unlocked", async () => {
    const s = setup("0");
    expect(s.sound.get().enabled).toBe(false);
    await s.sound.toggle();
    expect(s.data.get(SOUND_KEY)).toBe("1");
    expect(s.sound.get().active).toBe(true);
    expect(s.audio.calls).toHaveLength(18);
    await s.sound.toggle();
    expect(s.data.get(SOUND_KEY)).toBe("0");
    s.sound.notifyNewTickets(3);
    await Promise.resolve();
    expect(s.audio.calls).toHaveLength(18);
  });

  it("a playing error is reported once until a chime succeeds", async () => {
    const s = setup();
    await s.sound.unlock();
    s.audio.ctx.failNext = true;
    s.sound.notifyNewTickets(1);
    s.sound.notifyNewTickets(1);
    await vi.waitFor(() => expect(s.onError).toHaveBeenCalledTimes(1));
    s.audio.ctx.failNext = false;
    s.sound.notifyNewTickets(1);
    await vi.waitFor(() => expect(s.audio.calls).toHaveLength(18));
    s.audio.ctx.failNext = true;
    s.sound.notifyNewTickets(1);
    await vi.waitFor(() => expect(s.onError).toHaveBeenCalledTimes(2));
  });
});
