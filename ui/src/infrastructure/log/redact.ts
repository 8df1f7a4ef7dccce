// Secrets (the terminal secret, pairing keys, tokens, passwords, PINs) never reach a log line or the console
// bridge: members named like one are replaced whatever object a caller hands in as detail, and the values of the
// secrets this runtime has seen are scrubbed wherever they stand in a line, a message text or an Error's message.
const SECRET_MEMBER = /(secret|password|passwd|token|pairingkey|storagekey|apikey|pincode|^pin$|authorization)/;

export const REDACTED = "[gizli]";
/** Shorter values are too common in ordinary text to scrub (a PIN has four digits at least). */
export const SHORTEST_SCRUBBED = 4;

export function isSecretMember(name: string): boolean {
  return SECRET_MEMBER.test(name.toLowerCase().replace(/[-_\s]/g, ""));
}

/** The secret values this runtime knows, longest first so that one inside another is scrubbed whole. */
export class KnownSecrets {
  private values: string[] = [];

  remember(value: unknown): void {
    if (typeof value !== "string" || value.length < SHORTEST_SCRUBBED || this.values.includes(value)) return;
    this.values.push(value);
    this.values.sort((a, b) => b.length - a.length);
  }

  /** Remembers every text under a secret-named member of `value`, at any depth. */
  rememberMembers(value: unknown, depth = 0): void {
    if (typeof value !== "object" || value === null || depth > 8) return;
    if (Array.isArray(value)) {
      // Lists of records may carry secrets; lists of numbers (a print job's bytes) are passed over quickly.
      for (const v of value as unknown[]) if (typeof v === "object") this.rememberMembers(v, depth + 1);
      return;
    }
    for (const key in value) {
      if (!Object.hasOwn(value, key)) continue;
      const v: unknown = (value as Record<string, unknown>)[key];
      if (isSecretMember(key)) this.remember(v);
      else if (typeof v === "object") this.rememberMembers(v, depth + 1);
    }
  }

  scrub(text: string): string {
    let out = text;
    for (const v of this.values) if (out.includes(v)) out = out.split(v).join(REDACTED);
    return out;
  }

  reset(): void {
    this.values = [];
  }
}

export const knownSecrets = new KnownSecrets();

/** JSON text of a value with every secret member's value replaced; undefined when it cannot be written. */
export function redactedJson(value: unknown): string | undefined {
  try {
    const text = JSON.stringify(value, (key, v: unknown) => (key !== "" && isSecretMember(key) ? REDACTED : v));
    return text === undefined ? undefined : knownSecrets.scrub(text);
  } catch {
    return undefined;
  }
}

/** A line's text with the known secrets scrubbed. */
export function redactedText(text: string): string {
  return knownSecrets.scrub(text);
}
