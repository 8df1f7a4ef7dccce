// The program's self-update: the shell's updater on the desktop, the native installer in the mobile shell, a
// page reload in a browser. Each offers {version, notes} and installs only what its own check found.
import { listenEvent, WEB_ONLY_TEXT, type GuardedInvoke } from "../bridge";
import type { ShellIpc } from "../bridge";
import { UserFacingError } from "../../shared/error-kinds";
import { InfraError } from "../errors";
import { normaliseError } from "../errors";
import { isNewer } from "./version";

export interface UpdateOffer {
  version: string;
  notes: string;
  required?: boolean;
  manualInstall?: boolean;
}

export type UpdateProgress =
  | { kind: "started"; contentLength: number | null }
  | { kind: "progress"; chunkLength: number }
  | { kind: "finished" };

export interface Updater {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(onProgress: (p: UpdateProgress) => void): Promise<void>;
  relaunch(): Promise<void>;
}

export const NO_CHECKED_UPDATE_TEXT = "downloadAndInstall: önce check() ile bir güncelleme bulunmalı.";
export const UPDATER_PROGRESS_EVENT = "updater-progress";

async function facility(ipc: ShellIpc | null, name: string, operation: string, args: Record<string, unknown> = {}) {
  if (ipc === null) throw new Error(WEB_ONLY_TEXT);
  try {
    return await ipc.call(name, operation, args);
  } catch (failure) {
    throw normaliseError(failure);
  }
}

function progressOf(payload: unknown): UpdateProgress | null {
  const p = payload as { kind?: unknown; contentLength?: unknown; chunkLength?: unknown } | null;
  if (p?.kind === "started") {
    return { kind: "started", contentLength: typeof p.contentLength === "number" ? p.contentLength : null };
  }
  if (p?.kind === "progress" && typeof p.chunkLength === "number") return { kind: "progress", chunkLength: p.chunkLength };
  if (p?.kind === "finished") return { kind: "finished" };
  return null;
}

export function desktopUpdater(ipc: ShellIpc | null): Updater {
  let kept: { version: string } | null = null;
  return {
    async check() {
      const found = (await facility(ipc, "updater", "check")) as { version?: unknown; body?: unknown; notes?: unknown };
      if (!found || typeof found.version !== "string") {
        kept = null;
        return null;
      }
      kept = { version: found.version };
      const notes = typeof found.notes === "string" ? found.notes : typeof found.body === "string" ? found.body : "";
      return { version: found.version, notes };
    },
    async downloadAndInstall(onProgress) {
      if (kept === null) throw new Error(NO_CHECKED_UPDATE_TEXT);
      const stop =
        ipc === null
          ? () => undefined
          : listenEvent(ipc, UPDATER_PROGRESS_EVENT, (payload) => {
              const p = progressOf(payload);
              if (p) onProgress(p);
            });
      try {
        await facility(ipc, "updater", "download_and_install", { version: kept.version });
      } finally {
        stop();
      }
    },
    async relaunch() {
      await facility(ipc, "process", "restart");
    },
  };
}

export function webUpdater(reload: () => void): Updater {
  return {
    check: async () => null,
    downloadAndInstall: async () => {
      throw new Error(WEB_ONLY_TEXT);
    },
    relaunch: async () => reload(),
  };
}

const INSTALLER_SENTENCES: Readonly<Record<string, string>> = {
  install_in_progress: "Kurulum zaten devam ediyor.",
  install_aborted: "Güncelleme kurulumu iptal edildi.",
  install_timeout: "Güncelleme kurulumu zaman aşımına uğradı. Tekrar deneyin.",
  install_failed: "APK kurulumu başarısız oldu. Tekrar deneyin.",
  install_start_failed: "Kurulum başlatılamadı. Tekrar deneyin.",
  install_confirm_failed: "Kurulum onay ekranı açılamadı.",
  apk_not_newer: "İndirilen sürüm kurulu sürümden yeni değil.",
  apk_foreign: "İndirilen dosya bu uygulamaya ait değil.",
  apk_location_invalid: "Güncelleme dosyası bulunamadı. Tekrar indirin.",
  apk_not_downloaded: "Güncelleme dosyası bulunamadı. Tekrar indirin.",
  install_unsupported: "Uygulama içi kurulum bu cihazda desteklenmiyor.",
};

export const IOS_UPDATE_TEXT =
  "iPhone'da güncelleme App Store/TestFlight üzerinden yapılır; uygulamayı oradan güncelleyin.";
export const INSTALL_PERMISSION_TEXT =
  'Güncellemeyi kurmak için izin gerekli: açılan ayarlarda "Bu kaynaktan yüklemeye izin ver"i açın, sonra ' +
  '"Şimdi Güncelle"ye tekrar basın.';

export function installerFailure(failure: unknown): Error {
  // The guarded invoke keeps the installer's own rejection as the cause.
  const raw = failure instanceof InfraError ? failure.cause : failure;
  const code = (raw as { code?: unknown } | null | undefined)?.code;
  if (typeof code === "string" && Object.hasOwn(INSTALLER_SENTENCES, code)) {
    return new UserFacingError(INSTALLER_SENTENCES[code]!);
  }
  return normaliseError(failure);
}

export function mobileUpdater(
  invoke: GuardedInvoke,
  ipc: ShellIpc | null,
  platform: "android" | "ios",
  installed: string,
): Updater {
  return {
    async check() {
      const manifest = (await invoke("update.check", "mobile_update_check", {})) as {
        version?: unknown;
        notes?: unknown;
        minSupported?: unknown;
      } | null;
      if (!manifest || typeof manifest.version !== "string" || !isNewer(manifest.version, installed)) return null;
      const min = typeof manifest.minSupported === "string" ? manifest.minSupported : null;
      return {
        version: manifest.version,
        notes: typeof manifest.notes === "string" ? manifest.notes : "",
        required: min !== null && isNewer(min, installed),
        manualInstall: platform === "ios",
      };
    },
    async downloadAndInstall(onProgress) {
      if (platform !== "android") throw new UserFacingError(IOS_UPDATE_TEXT);
      if ((await invoke("update.canInstall", "mobile_update_can_install", {})) === false) {
        await invoke("update.openInstallSettings", "mobile_update_open_install_settings", {});
        throw new UserFacingError(INSTALL_PERMISSION_TEXT);
      }
      const stop =
        ipc === null ? () => undefined : listenEvent(ipc, "mobile-update-progress", (p) => onProgress(p as UpdateProgress));
      try {
        await invoke("update.download", "mobile_update_download", {});
      } finally {
        stop();
      }
      try {
        await invoke("update.install", "mobile_update_install", {});
      } catch (failure) {
        throw installerFailure(failure);
      }
    },
    relaunch: async () => undefined,
  };
}

/** Which client the shell uses: the mobile one when the user agent names Android or an Apple handheld. */
export function mobilePlatformOf(userAgent: string): "android" | "ios" | null {
  if (/Android/i.test(userAgent)) return "android";
  if (/iPhone|iPad|iPod/i.test(userAgent)) return "ios";
  return null;
}
