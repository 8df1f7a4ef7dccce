// The new-ticket chime. Browsers allow audio only after a user gesture, so the context is made or resumed on
// the first tap or key press, and the chime stays silent until then.
import type { SettingsStore } from "./storage";
import { Store } from "./store";

/** The part of an audio context the chime uses. */
export interface AudioContextLike {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  createOscillator(): {
    type: string;
    frequency: { setValueAtTime(value: number, at: number): unknown };
    connect(to: unknown): unknown;
    start(at: number): void;
    stop(at: number): void;
  };
  createGain(): {
    gain: {
      setValueAtTime(value: number, at: number): unknown;
      exponentialRampToValueAtTime(value: number, at: number): unknown;
    };
    connect(to: unknown): unknown;
  };
}

export interface GestureTarget {
  addEventListener(type: string, run: () => void, options?: { capture?: boolean }): void;
  removeEventListener(type: string, run: () => void, options?: { capture?: boolean }): void;
}

export const CHIME_TONES = [880, 1175, 880] as const;
const LEAD_S = 0.02;
const GAP_S = 0.22;
const TONE_S = 0.16;
const RISE_S = 0.02;
const TAIL_S = 0.02;
const QUIET = 0.0001;
const LOUD = 0.35;

export class ChimePlayer {
  private reported = false;
  constructor(private readonly onError: (error: unknown) => void) {}

  async play(ctx: AudioContextLike): Promise<void> {
    try {
      if (ctx.state === "suspended") await ctx.resume();
      const t0 = ctx.currentTime + LEAD_S;
      CHIME_TONES.forEach((hz, i) => {
        const start = t0 + i * GAP_S;
        const end = start + TONE_S;
        const osc = ctx.createOscillator();
        const gain = ctx.createGain();
        osc.type = "sine";
        osc.frequency.setValueAtTime(hz, start);
        gain.gain.setValueAtTime(QUIET, start);
        gain.gain.exponentialRampToValueAtTime(LOUD, start + RISE_S);
        gain.gain.exponentialRampToValueAtTime(QUIET, end);
        osc.connect(gain);
        gain.connect(ctx.destination);
        osc.start(start);
        osc.stop(end + TAIL_S);
      });
      this.reported = false;
    } catch (e) {
      // A display that cannot play would report on every new ticket; once is enough until it plays again.
      if (!this.reported) this.onError(e);
      this.reported = true;
    }
  }
}

export interface SoundState {
  enabled: boolean;
  unlocked: boolean;
  active: boolean;
}

export class SoundController extends Store<SoundState> {
  private ctx: AudioContextLike | null = null;
  private readonly chime: ChimePlayer;

  constructor(
    private readonly settings: Pick<SettingsStore, "loadSoundEnabled" | "saveSoundEnabled">,
    /** Makes the audio context; null where the browser has none. */
    private readonly createContext: () => AudioContextLike | null,
    onError: (error: unknown) => void,
  ) {
    const enabled = settings.loadSoundEnabled();
    super({ enabled, unlocked: false, active: false });
    this.chime = new ChimePlayer(onError);
  }

  private show(enabled: boolean, unlocked: boolean): void {
    this.set({ enabled, unlocked, active: enabled && unlocked });
  }

  async unlock(): Promise<boolean> {
    if (this.get().unlocked) return true;
    try {
      this.ctx ??= this.createContext();
      if (this.ctx === null) return false;
      if (this.ctx.state === "suspended") await this.ctx.resume();
    } catch {
      return false;
    }
    this.show(this.get().enabled, true);
    return true;
  }

  async toggle(): Promise<void> {
    if (this.get().active) {
      this.settings.saveSoundEnabled(false);
      return this.show(false, this.get().unlocked);
    }
    this.settings.saveSoundEnabled(true);
    this.show(true, this.get().unlocked);
    if ((await this.unlock()) && this.ctx) await this.chime.play(this.ctx);
  }

  notifyNewTickets(count: number): void {
    const s = this.get();
    if (count > 0 && s.enabled && s.unlocked && this.ctx) void this.chime.play(this.ctx);
  }

  /** Unlocks on the first pointer or key press; the listeners go once that succeeded. Returns their removal. */
  installGestureUnlock(target: GestureTarget): () => void {
    const types = ["pointerdown", "keydown"] as const;
    const remove = () => types.forEach((t) => target.removeEventListener(t, onGesture, { capture: true }));
    const onGesture = () => void this.unlock().then((ok) => ok && remove());
    types.forEach((t) => target.addEventListener(t, onGesture, { capture: true }));
    return remove;
  }
}
