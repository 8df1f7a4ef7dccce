import { describe, expect, it } from "vitest";
import { z } from "zod";
import { COLLECTIONS } from "../registry";

type Json = Record<string, unknown>;
const CONSTRAINTS = ["minLength", "maxLength", "pattern", "format", "minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "minItems", "maxItems", "const", "enum"];

/** One line per member: its path, "?" when optional, its kind and constraints; objects note when they are strict. */
function lines(schema: Json, path: string, out: string[]): void {
  const variants = (schema.anyOf ?? schema.oneOf) as Json[] | undefined;
  if (variants !== undefined) {
    variants.forEach((v, i) => lines(v, `${path}|${i}`, out));
    return;
  }
  // A format names its own pattern (zod's, which changes between its versions).
  const facts = CONSTRAINTS.filter((k) => k in schema && !(k === "pattern" && "format" in schema)).map(
    (k) => `${k}=${JSON.stringify(schema[k])}`,
  );
  if (schema.additionalProperties === false) facts.push("strict");
  out.push(`${path} ${String(schema.type ?? "any")}${facts.length > 0 ? ` ${facts.join(" ")}` : ""}`);
  const required = new Set((schema.required as string[] | undefined) ?? []);
  for (const [name, member] of Object.entries((schema.properties as Record<string, Json> | undefined) ?? {})) {
    lines(member, `${path}.${name}${required.has(name) ? "" : "?"}`, out);
  }
  if (typeof schema.items === "object" && schema.items !== null) lines(schema.items as Json, `${path}[]`, out);
  if (typeof schema.additionalProperties === "object") lines(schema.additionalProperties as Json, `${path}{}`, out);
}

// Every member of every collection with its constraints, read against the committed table: a changed, loosened
// or dropped constraint fails here, whichever collection it sits in.
describe("the collections' field constraints", () => {
  it("are the committed table, whole", async () => {
    const out: string[] = [];
    for (const c of COLLECTIONS) lines(z.toJSONSchema(c.stored, { unrepresentable: "any", io: "input" }) as Json, c.name, out);
    await expect(`${out.join("\n")}\n`).toMatchFileSnapshot("./collection-constraints.txt");
  });
});
