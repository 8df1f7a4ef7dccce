// How every settings controller reports an operation: the success text as a note, or the failure in the
// user's words under the operation's context; the caller gets true or false.
import type { DocumentOf, CollectionName } from "../../domain/documents/registry";

export interface NoticeDeps {
  notify(text: string): void;
  /** A failure in the user's words, under a context. */
  describe(failure: unknown, context: string): string;
}

export async function reported(d: NoticeDeps, work: () => Promise<unknown>, done: string, context: string): Promise<boolean> {
  try {
    await work();
    d.notify(done);
    return true;
  } catch (e) {
    d.notify(d.describe(e, context));
    return false;
  }
}

/** A document of the read model's cache: its own members and its id. */
export type LiveRecord<N extends CollectionName> = DocumentOf<N, "new"> & { _id: string };
