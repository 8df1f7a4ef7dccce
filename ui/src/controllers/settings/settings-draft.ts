// A form bound to a live settings value: the shown value follows the source until the user edits it; an edit
// is a draft over the record it was made on, and a saved draft shows until the saved document arrives.
import { Observable } from "../../shared/observable";

export interface SettingsDraftOptions<S, V> {
  source: () => S;
  key: (source: S) => string;
  build: (source: S) => V;
}

interface Draft<S, V> {
  value: V;
  key: string;
  savedOver: { source: S } | null;
}

export class SettingsDraft<S, V extends object> {
  /** Goes up on every change of the draft, for views that redraw from `value`. */
  readonly version = new Observable(0);
  private draft: Draft<S, V> | null = null;

  constructor(private readonly o: SettingsDraftOptions<S, V>) {}

  private live(): Draft<S, V> | null {
    const d = this.draft;
    if (d === null) return null;
    const source = this.o.source();
    if (d.key !== this.o.key(source)) return null;
    if (d.savedOver !== null && d.savedOver.source !== source) return null;
    return d;
  }

  get value(): V {
    return this.live()?.value ?? this.o.build(this.o.source());
  }

  get dirty(): boolean {
    const d = this.live();
    return d !== null && d.savedOver === null;
  }

  edit(change: (draft: V) => void): void {
    if (!this.dirty) {
      const source = this.o.source();
      this.draft = { value: structuredClone(this.value), key: this.o.key(source), savedOver: null };
    }
    change(this.draft!.value);
    this.version.update((n) => n + 1);
  }

  set<K extends keyof V>(field: K, value: V[K]): void {
    this.edit((d) => {
      d[field] = value;
    });
  }

  async submit(save: (value: V) => Promise<boolean>): Promise<boolean> {
    const draft = this.draft;
    const source = this.o.source();
    const value = structuredClone(this.value);
    const content = JSON.stringify(value);
    const ok = await save(value);
    if (ok && draft !== null && this.draft === draft && JSON.stringify(draft.value) === content) {
      draft.savedOver = { source };
      this.version.update((n) => n + 1);
    }
    return ok;
  }

  reset(): void {
    this.draft = null;
    this.version.update((n) => n + 1);
  }
}
