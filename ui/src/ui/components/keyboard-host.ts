/// <reference lib="dom" />
// Which text field the on-screen keyboard serves, and what its keys do to it. The keys never take the focus, so
// the field keeps its caret and selection.
import { deleteKey, insertKey, KEYBOARD_CLOSE_DELAY_MS, shifted, type FieldText } from "../../controllers/shell";
import { Observable } from "../../shared/observable";

type Field = HTMLInputElement | HTMLTextAreaElement;

export class KeyboardHost {
  readonly active = new Observable<Field | null>(null);
  readonly text = new Observable("");
  readonly shift = new Observable(false);
  private closing: ReturnType<typeof setTimeout> | null = null;
  /** Whether a focused field opens the keyboard (the application setting `keyboard` is "1"). */
  enabled = false;

  focus(field: Field): void {
    if (!this.enabled || field.disabled || field.readOnly) return;
    if (this.closing !== null) clearTimeout(this.closing);
    this.closing = null;
    this.active.set(field);
    this.text.set(field.value);
  }

  blur(field: Field): void {
    this.closing = setTimeout(() => {
      this.closing = null;
      if (this.active.get() === field) this.close();
    }, KEYBOARD_CLOSE_DELAY_MS);
  }

  close(): void {
    this.active.set(null);
  }

  private state(f: Field): FieldText {
    const max = f.maxLength;
    return { value: f.value, start: f.selectionStart ?? f.value.length, end: f.selectionEnd ?? f.value.length, maxLength: max >= 0 ? max : null };
  }

  private apply(f: Field, next: { value: string; caret: number }): void {
    // A full field takes nothing: no change, no input event.
    if (next.value === f.value) return;
    f.value = next.value;
    f.setSelectionRange(next.caret, next.caret);
    f.dispatchEvent(new Event("input", { bubbles: true }));
    this.text.set(f.value);
  }

  press(key: string): void {
    const f = this.active.get();
    if (f === null) return;
    if (key === "Shift") return this.shift.set(!this.shift.get());
    if (key === "Sil") return this.apply(f, deleteKey(this.state(f)));
    if (key === "Enter") {
      f.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      return;
    }
    this.apply(f, insertKey(this.state(f), key === "Boşluk (Space)" ? " " : shifted(key, this.shift.get())));
  }
}

export const keyboardHost = new KeyboardHost();

/** Marks a text field as served by the on-screen keyboard. */
export function keyboardField(node: Field) {
  const onFocus = () => keyboardHost.focus(node);
  const onBlur = () => keyboardHost.blur(node);
  node.addEventListener("focus", onFocus);
  node.addEventListener("blur", onBlur);
  return {
    destroy() {
      node.removeEventListener("focus", onFocus);
      node.removeEventListener("blur", onBlur);
      if (keyboardHost.active.get() === node) keyboardHost.close();
    },
  };
}
