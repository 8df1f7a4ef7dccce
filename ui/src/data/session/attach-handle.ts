// One attach generation's handle: what it built is the session's only once committed, and never after it went
// stale or was taken apart.
export type HandleState = "prepare" | "committed" | "stale" | "disposed";

export class AttachHandle {
  private current: HandleState = "prepare";

  get state(): HandleState {
    return this.current;
  }

  get active(): boolean {
    return this.current === "committed";
  }

  commit(): void {
    if (this.current === "prepare") this.current = "committed";
  }

  markStale(): void {
    if (this.current === "prepare" || this.current === "committed") this.current = "stale";
  }

  dispose(): void {
    this.current = "disposed";
  }
}

export class StaleAttachError extends Error {
  override readonly name = "StaleAttachError";
  constructor(
    readonly myGeneration: number,
    readonly currentGeneration: number,
    readonly scope: string,
  ) {
    super(`Attach generation bayat: myGen=${myGeneration}, current=${currentGeneration}, scope=${scope}`);
  }
}
