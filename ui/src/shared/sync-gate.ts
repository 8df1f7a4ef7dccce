// Whether the device's first synchronisation is complete: what the session lifecycle judges and the staff login
// waits on.
export type SyncBlock = "local-detached" | "local-busy" | "local-failed" | "remote-busy" | "remote-failed";

export interface SyncGate {
  complete: boolean;
  block: SyncBlock | null;
  detail: string | null;
}
