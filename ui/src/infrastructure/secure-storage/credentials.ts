// Secrets as the terminal and the other services read them: a storage failure is survived (absent, or kept only
// in memory) under its swallow site, and every secret read or written becomes a known secret for the log scrub.
import { swallow } from "../errors";
import { knownSecrets } from "../log";
import type { SecureCredentials, SecureStorage } from "./secure-storage";

/** Whole values that are secrets; the other records are JSON whose secret-named members are. */
const SECRET_VALUES: ReadonlySet<string> = new Set(["lan_satellite_pairing_key", "satellite_device_token", "platform_device_token", "inpos_password"]);

function learn(name: string, value: string | null): void {
  if (value === null) return;
  if (SECRET_VALUES.has(name)) return knownSecrets.remember(value);
  try {
    knownSecrets.rememberMembers(JSON.parse(value));
  } catch {
    // A plain text such as a role is no secret.
  }
}

export function secureCredentials(storage: SecureStorage): SecureCredentials {
  return {
    read: (name) =>
      storage.readSecret(name).then((v) => {
        learn(name, v);
        return v;
      }, swallow("terminal.secure_read", null, name)),
    write: (name, text) => {
      learn(name, text);
      return storage.writeSecret(name, text).then(() => true, swallow("terminal.secure_write", false, name));
    },
    remove: (name) => storage.removeSecret(name).then(() => true, swallow("terminal.secure_remove", false, name)),
  };
}
