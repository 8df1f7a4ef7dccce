// The page's window where there is one (none in tests run in Node), for the composition root to hand on.
export const pageWindow = (): Window | null => globalThis.window ?? null;
