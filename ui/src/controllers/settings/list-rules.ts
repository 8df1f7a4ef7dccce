// What the settings list pages share: Turkish lower-case search over a record's texts, and the count badge.
export const trLower = (s: string) => s.toLocaleLowerCase("tr-TR");

/** Whether the trimmed query is contained in any of the texts; an empty query matches everything. */
export function matchesSearch(query: string, ...texts: readonly (string | undefined | null)[]): boolean {
  const q = trLower(query.trim());
  return q === "" || texts.some((t) => typeof t === "string" && trLower(t).includes(q));
}

export const countLabel = (n: number) => `${n.toLocaleString("tr-TR")} kayıt`;
export const orDash = (s: string | null | undefined) => (s === null || s === undefined || s.trim() === "" ? "—" : s);
