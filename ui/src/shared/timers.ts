// Time as controllers and services see it: injected, so that tests run them on virtual time.
export type Cancel = () => void;

export interface Timers {
  nowMs(): number;
  after(fn: () => void, ms: number): Cancel;
  every(fn: () => void, ms: number): Cancel;
}
