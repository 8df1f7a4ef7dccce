// The update offer as the banner and the settings show it: check, download with progress, install, restart.
import { Observable } from "../../shared/observable";
import type { Cancel, Timers } from "../../shared/timers";

export interface UpdateOfferFound {
  version: string;
  required?: boolean;
  manualInstall?: boolean;
}
export type UpdateProgressEvent = { kind: "started"; contentLength: number | null } | { kind: "progress"; chunkLength: number } | { kind: "finished" };

/** The platform's updater; `check` may fail. */
export interface UpdateSource {
  check(): Promise<UpdateOfferFound | null>;
  downloadAndInstall(onProgress: (p: UpdateProgressEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export const UPDATE_CHECK_EVERY_MS = 4 * 60 * 60_000;
export const installFailedText = (text: string) => `Güncelleme kurulamadı: ${text}`;

/**
 * The updater's refusals are written to stand after "Güncelleme kurulamadı: ", so its own words, which the bridge
 * keeps on the failure as `nativeReason`, win over the failure's general text.
 */
function nativeReason(failure: unknown): string | null {
  const words = (failure as { nativeReason?: unknown } | null | undefined)?.nativeReason;
  return typeof words === "string" && words.trim() !== "" ? words.trim() : null;
}

export class UpdateUi {
  readonly version = new Observable<string | null>(null);
  readonly available = new Observable(false);
  readonly dismissed = new Observable(false);
  readonly required = new Observable(false);
  readonly manualInstall = new Observable(false);
  readonly downloading = new Observable(false);
  readonly progressPercent = new Observable<number | null>(null);
  readonly checking = new Observable(false);
  readonly checkedUpToDate = new Observable(false);
  private failureLogged = false;

  constructor(
    private readonly o: { source: UpdateSource; warn: (text: string, failure?: unknown) => void; describe: (failure: unknown) => string },
  ) {}

  /** Whether the banner shows the offer. */
  get bannerShown(): boolean {
    return this.available.get() && (!this.dismissed.get() || this.required.get());
  }

  async checkForUpdate(manual = false): Promise<void> {
    if (manual) {
      this.checking.set(true);
      this.checkedUpToDate.set(false);
    }
    try {
      let offer: UpdateOfferFound | null;
      let failed = false;
      try {
        offer = await this.o.source.check();
        this.failureLogged = false;
      } catch (e) {
        if (!this.failureLogged) this.o.warn("update.check", e);
        this.failureLogged = true;
        offer = null;
        failed = true;
      }
      if (offer === null) {
        // A check that could not reach the feed offers nothing, but it did not find the application current.
        if (manual && !failed) this.checkedUpToDate.set(true);
        return;
      }
      this.version.set(offer.version);
      this.required.set(offer.required === true);
      this.manualInstall.set(offer.manualInstall === true);
      this.dismissed.set(false);
      this.available.set(true);
    } finally {
      if (manual) this.checking.set(false);
    }
  }

  async install(onError: (text: string) => void): Promise<void> {
    if (!this.available.get() || this.downloading.get()) return;
    this.downloading.set(true);
    this.progressPercent.set(null);
    let total: number | null = null;
    let received = 0;
    try {
      await this.o.source.downloadAndInstall((p) => {
        if (p.kind === "started") {
          total = p.contentLength !== null && p.contentLength > 0 ? p.contentLength : null;
          received = 0;
        } else if (p.kind === "progress") {
          received += p.chunkLength;
          if (total !== null) this.progressPercent.set(Math.round((received / total) * 100));
        }
      });
      await this.o.source.relaunch();
    } catch (e) {
      this.o.warn("update.install", e);
      onError(installFailedText(nativeReason(e) ?? this.o.describe(e)));
    } finally {
      this.downloading.set(false);
      this.progressPercent.set(null);
    }
  }

  dismiss(): void {
    if (this.required.get()) return;
    this.dismissed.set(true);
  }

  /** The periodic check while a session lasts. */
  every(timers: Timers): Cancel {
    return timers.every(() => void this.checkForUpdate(false), UPDATE_CHECK_EVERY_MS);
  }
}
