// Secrets (the terminal secret, pairing keys, tokens, passwords, PINs) never reach a log line or the console
// bridge, whatever object a caller hands in as detail.
const SECRET_MEMBER = /(secret|password|passwd|token|pairingkey|storagekey|apikey|pincode|^pin$|authorization)/;

export const REDACTED = "[gizli]";

export function isSecretMember(name: string): boolean {
  return SECRET_MEMBER.test(name.toLowerCase().replace(/[-_\s]/g, ""));
}

/** JSON text of a value with every secret member's value replaced; undefined when it cannot be written. */
export function redactedJson(value: unknown): string | undefined {
  try {
    return JSON.stringify(value, (key, v: unknown) => (key !== "" && isSecretMember(key) ? REDACTED : v));
  } catch {
    return undefined;
  }
}
