// This front end's terminal, device and actor id, made once and kept in local storage.
import { log } from "../log";
import { platformRuntime } from "../runtime";
import type { KeyValueStorage } from "./band-gateway";

export const DEVICE_ID_KEY = "tezgaro-foundation-device-id";

/**
 * The stored id, or a new one stored for next time. Storage that fails (blocked, full, disabled) must not end the
 * start-up before an error can be shown: the id then lives for this session only, and the failure is logged.
 */
export function readOrCreateDeviceId(storage: KeyValueStorage): string {
  let stored: string | null = null;
  try {
    stored = storage.getItem(DEVICE_ID_KEY);
  } catch (e) {
    log.warn("[device-id] yerel depolama okunamadı; kimlik bu oturumluk", e);
  }
  if (stored) return stored;
  const id = `device-${platformRuntime().ids.uuid()}`;
  try {
    storage.setItem(DEVICE_ID_KEY, id);
  } catch (e) {
    log.warn("[device-id] yerel depolamaya yazılamadı; kimlik bu oturumluk", e);
  }
  return id;
}
