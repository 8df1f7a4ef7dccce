import { afterEach, describe, expect, it, vi } from "vitest";
import { COLLECTION_FIXTURES } from "../../testing/collection-fixtures";

// The page's CSP has no unsafe-eval: loading and running every schema must never construct a Function.
describe("schemas under a CSP without unsafe-eval", () => {
  const original = globalThis.Function;
  afterEach(() => {
    globalThis.Function = original;
  });

  it("building and validating every collection compiles no code", async () => {
    const constructed: string[] = [];
    globalThis.Function = new Proxy(original, {
      construct(target, args) {
        constructed.push(String(args.at(-1)).slice(0, 80));
        return Reflect.construct(target, args) as object;
      },
      apply(target, self, args) {
        constructed.push(String(args.at(-1)).slice(0, 80));
        return Reflect.apply(target, self, args) as unknown;
      },
    });
    vi.resetModules();
    const { validateStored, validateForWrite } = await import("../documents/registry");
    for (const { doc } of Object.values(COLLECTION_FIXTURES)) {
      validateStored(doc);
      validateForWrite(doc);
    }
    expect(constructed).toEqual([]);
  });
});
