// The new-order alert: one short tone through Web Audio, unlocked by the first pointer press (browsers keep
// audio silent until the page has been touched).
import { ALERT_TONE } from "../../../controllers/dashboard";

let context: AudioContext | null = null;

export function unlockAudioOnFirstPress(target: EventTarget = window): void {
  const unlock = () => {
    context ??= new AudioContext();
    void context.resume?.();
  };
  target.addEventListener("pointerdown", unlock, { once: true });
}

export function playAlert(): void {
  try {
    context ??= new AudioContext();
    const t = context.currentTime;
    const osc = context.createOscillator();
    const gain = context.createGain();
    osc.frequency.value = ALERT_TONE.frequencyHz;
    gain.gain.setValueAtTime(ALERT_TONE.startGain, t);
    gain.gain.exponentialRampToValueAtTime(ALERT_TONE.endGain, t + ALERT_TONE.seconds);
    osc.connect(gain).connect(context.destination);
    osc.start(t);
    osc.stop(t + ALERT_TONE.seconds);
  } catch {
    // No audio output: the note on screen still tells of the order.
  }
}
