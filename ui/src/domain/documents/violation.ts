import type { z } from "zod";

export interface SchemaIssue {
  path: readonly PropertyKey[];
  message: string;
}

function describeIssue(issue: SchemaIssue): string {
  const path = issue.path.length === 0 ? "<root>" : issue.path.map(String).join(".");
  return `${path}: ${issue.message}`;
}

export class SchemaViolationError extends Error {
  override readonly name = "SchemaViolationError";
  constructor(
    readonly collection: string,
    readonly docId: string | undefined,
    readonly issues: readonly SchemaIssue[],
  ) {
    const where = docId === undefined ? collection : `${collection} ${docId}`;
    super(`[${where}] şema ihlali: ${issues.map(describeIssue).join("; ")}`);
  }
}

function docIdOf(value: unknown): string | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const id = (value as { _id?: unknown })._id;
  return typeof id === "string" ? id : undefined;
}

/** Parses or throws the collection's violation with every issue. */
export function parseOrThrow<S extends z.ZodType>(schema: S, value: unknown, collection: string): z.output<S> {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  throw new SchemaViolationError(collection, docIdOf(value), result.error.issues);
}
