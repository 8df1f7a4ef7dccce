// The modal form of a settings list page and its confirm prompt. Every open, edit or close starts a new
// generation, so a save or delete that finishes late never closes a form opened since.
import { Observable } from "../../shared/observable";

/** What an add, save or remove gives back: false means it failed and the form stays. */
export type FormOutcome = boolean | void;

export interface PendingConfirm {
  message: string;
  confirm: () => void;
}

export class ConfirmPrompt {
  readonly pending = new Observable<PendingConfirm | null>(null);

  /** Shows the message; confirming clears the prompt, runs the action and hands its result to `after`. */
  ask<T>(message: string, action: () => T | Promise<T>, after?: (result: T) => void): void {
    this.pending.set({
      message,
      confirm: () => {
        this.pending.set(null);
        void Promise.resolve()
          .then(action)
          .then((r) => after?.(r));
      },
    });
  }

  cancel(): void {
    this.pending.set(null);
  }
}

const plain = <F>(form: F): F => structuredClone(form);
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export class ModalForm<F extends object> {
  readonly open = new Observable(false);
  readonly editingId = new Observable<string | null>(null);
  readonly submitting = new Observable(false);
  /** The edited values: pages bind to its members, so every write notifies, even of the same object. */
  readonly form: Observable<F>;
  readonly confirm = new ConfirmPrompt();
  private generation = 0;
  private base: string | null = null;

  constructor(private readonly defaults: () => F) {
    this.form = new Observable<F>(defaults(), () => false);
  }

  get isEditing(): boolean {
    return this.editingId.get() !== null;
  }

  /** The record as it was when the form was opened or last followed it; null for a new record. */
  get baseRecord(): F | null {
    return this.base === null ? null : (JSON.parse(this.base) as F);
  }

  private begin(): number {
    this.generation += 1;
    this.submitting.set(false);
    return this.generation;
  }

  openNew(form?: F): void {
    this.begin();
    this.base = null;
    this.editingId.set(null);
    this.form.set(plain(form ?? this.defaults()));
    this.open.set(true);
  }

  openEdit(id: string, form: F): void {
    this.begin();
    this.base = JSON.stringify(form);
    this.editingId.set(id);
    this.form.set(plain(form));
    this.open.set(true);
  }

  close(): void {
    this.begin();
    this.base = null;
    this.open.set(false);
    this.editingId.set(null);
  }

  /** Called when the list's live data changes while the form is open on an existing record. */
  syncRemote(record: F | null | undefined): void {
    if (!this.open.get() || this.editingId.get() === null || this.base === null) return;
    if (record === null || record === undefined) return this.close();
    const next = JSON.stringify(record);
    if (next === this.base) return;
    // The user's edits stay; an untouched form follows the record.
    if (!same(this.form.get(), JSON.parse(this.base))) return;
    this.base = next;
    this.form.set(plain(record));
  }

  async submit(add: (form: F) => FormOutcome | Promise<FormOutcome>, save: (id: string, form: F) => FormOutcome | Promise<FormOutcome>): Promise<boolean> {
    if (this.submitting.get()) return false;
    const generation = this.generation;
    this.submitting.set(true);
    try {
      const id = this.editingId.get();
      const form = plain(this.form.get());
      const outcome = await (id === null ? add(form) : save(id, form));
      if (outcome === false) return false;
      if (generation === this.generation) this.close();
      return true;
    } finally {
      if (generation === this.generation) this.submitting.set(false);
    }
  }

  askRemove(message: string, remove: () => FormOutcome | Promise<FormOutcome>): void {
    const generation = this.generation;
    this.confirm.ask(message, remove, (outcome) => {
      if (outcome !== false && generation === this.generation) this.close();
    });
  }
}
