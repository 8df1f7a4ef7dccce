// Secrets as the terminal and the other services read them: a storage failure is survived (absent, or kept only
// in memory) under its swallow site, and every secret read or written becomes a known secret for the log scrub.
import { swallow } from "../errors";
import { knownSecrets } from "../log";
import type { SecureCredentials, SecureStorage } from "./secure-storage";

export function secureCredentials(storage: SecureStorage): SecureCredentials {
  return {
    read: (name) =>
      storage.readSecret(name).then((v) => {
        knownSecrets.remember(v);
        return v;
      }, swallow("terminal.secure_read", null, name)),
    write: (name, text) => {
      knownSecrets.remember(text);
      return storage.writeSecret(name, text).then(() => true, swallow("terminal.secure_write", false, name));
    },
    remove: (name) => storage.removeSecret(name).then(() => true, swallow("terminal.secure_remove", false, name)),
  };
}
