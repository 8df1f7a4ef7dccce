// This front end's terminal, device and actor id, made once and kept in local storage.
import { platformRuntime } from "../runtime";
import type { KeyValueStorage } from "./band-gateway";

export const DEVICE_ID_KEY = "tezgaro-foundation-device-id";

export function readOrCreateDeviceId(storage: KeyValueStorage): string {
  const stored = storage.getItem(DEVICE_ID_KEY);
  if (stored) return stored;
  const id = `device-${platformRuntime().ids.uuid()}`;
  storage.setItem(DEVICE_ID_KEY, id);
  return id;
}
