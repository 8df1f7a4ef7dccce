// What the page gives the composition root: the window's facilities, passed in so that tests can stand in for
// them, and read off the real window in one place.
import type { FullscreenDocument, KeyValueStorage } from "../bridge";
import { log, type ConsoleLike, type WindowEvents } from "../log";
import type { PlatformRuntime } from "../runtime";
import type { LocalStorageOptions } from "../pouchdb";
import type { IdbFactory } from "../secure-storage";

export interface HostEnvironment {
  globals: object;
  storage: KeyValueStorage;
  console: ConsoleLike;
  events: WindowEvents;
  document: FullscreenDocument | null;
  userAgent: string;
  openWindow(url: string, target: string, features: string): void;
  reload(): void;
  runtime?: PlatformRuntime;
  /** Where the local databases live (the page's IndexedDB unless given, memory in tests). */
  localDatabases?: LocalStorageOptions;
  /** The IndexedDB of the secure storage (the page's unless given). */
  indexedDB?: () => IdbFactory;
  /** The cloud platform's API base ("/v1" included); a setting. */
  platformBase?: string;
  /** The page's address and session storage, where the page has them (the account hand-off's return). */
  page?: HostPage;
}

export interface HostPage {
  origin: string;
  href(): string;
  /** Replaces the address in the history without loading it. */
  replace(url: string): void;
  navigate(url: string): void;
  session: { getItem(key: string): string | null; setItem(key: string, value: string): void; removeItem(key: string): void } | null;
}

/** The members of the browser's window that the front end reads. */
export interface BrowserWindow extends WindowEvents {
  readonly localStorage: KeyValueStorage;
  readonly console: ConsoleLike;
  readonly document: FullscreenDocument;
  readonly navigator: { readonly userAgent: string };
  readonly location: { reload(): void; readonly href?: string; readonly origin?: string; assign?(url: string): void };
  readonly history?: { replaceState(data: unknown, unused: string, url: string): void };
  readonly sessionStorage?: { getItem(key: string): string | null; setItem(key: string, value: string): void; removeItem(key: string): void };
  open(url: string, target: string, features: string): unknown;
}

/**
 * Local storage that cannot fail: reading the window's storage throws where the page may not have it (blocked
 * cookies, a private window, a full disk), and then the values live in memory for this session, the first
 * failure logged.
 */
export function fallibleStorage(storage: () => KeyValueStorage): KeyValueStorage {
  const memory = new Map<string, string>();
  let failed = false;
  const fallBack = (e: unknown) => {
    if (!failed) log.warn("[storage] yerel depolama kullanılamıyor; değerler bu oturumluk bellekte", e);
    failed = true;
  };
  return {
    getItem(key) {
      if (!failed) {
        try {
          return storage().getItem(key);
        } catch (e) {
          fallBack(e);
        }
      }
      return memory.get(key) ?? null;
    },
    setItem(key, value) {
      memory.set(key, value);
      if (failed) return;
      try {
        storage().setItem(key, value);
      } catch (e) {
        fallBack(e);
      }
    },
  };
}

export function windowHost(win: BrowserWindow & object): HostEnvironment {
  return {
    globals: win,
    storage: fallibleStorage(() => win.localStorage),
    console: win.console,
    events: win,
    document: win.document,
    userAgent: win.navigator.userAgent,
    openWindow: (url, target, features) => void win.open(url, target, features),
    reload: () => win.location.reload(),
    page: {
      origin: win.location.origin ?? "",
      href: () => win.location.href ?? "",
      replace: (url) => win.history?.replaceState(null, "", url),
      navigate: (url) => win.location.assign?.(url),
      session: sessionStorageOf(win),
    },
  };
}

function sessionStorageOf(win: BrowserWindow): HostPage["session"] {
  try {
    return win.sessionStorage ?? null;
  } catch {
    // A page that may not have storage (blocked cookies) has no session storage either.
    return null;
  }
}
