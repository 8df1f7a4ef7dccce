// Enrolment input, the browser's web session and the demotion of a primary that lost its role.
import { SETUP_TEXTS, type SetupFlow } from "../../services/setup-flow";
import type { HubKey } from "../../services/terminal";

export const APP_VERSION = "0.1.19";
export const WEB_TARGET_WAIT_MS = 15_000;

/** A takeover enrolment tells the platform the newest hub generation this register knows of. */
export function enrolInput(o: { code: string; name: string; codeVerifier?: string; platform: string; takeover: boolean; known: HubKey | null }) {
  return {
    code: o.code,
    name: o.name,
    platform: o.platform,
    appVersion: APP_VERSION,
    ...(o.codeVerifier ? { codeVerifier: o.codeVerifier } : {}),
    ...(o.takeover && o.known ? { minGeneration: o.known.generation } : {}),
  };
}

export interface WebSessionPorts {
  flow: SetupFlow;
  isMain: boolean;
  startCloudSync(): Promise<void>;
  /** The cloud database address, or null once the wait is over. */
  waitForTarget(ms: number): Promise<string | null>;
  establishWebSession(url: string): Promise<void>;
  setAuthError(text: string): void;
  banner(text: string): void;
}

/** A browser works only as the site's primary, on the cloud database. */
export async function openWebSession(p: WebSessionPorts): Promise<boolean> {
  if (!p.isMain) {
    p.setAuthError(SETUP_TEXTS.webSatellite);
    p.banner(SETUP_TEXTS.webSatellite);
    return false;
  }
  await p.startCloudSync();
  const url = await p.waitForTarget(WEB_TARGET_WAIT_MS);
  if (url === null) {
    p.setAuthError(SETUP_TEXTS.webNoTarget);
    p.banner(SETUP_TEXTS.webNoTarget);
    return false;
  }
  await p.flow.transition("web-session");
  await p.establishWebSession(url);
  return true;
}

export interface DemotionPorts {
  flow: SetupFlow;
  browser: boolean;
  stopWatch(): void;
  stopTerminal(): Promise<void>;
  forgetEnrolment(): Promise<void>;
  clearRole(): Promise<void>;
  dropDevice(): void;
  findSuperiorPrimary(): Promise<unknown | null>;
  adoptDeviceTokenAsSatellite(): Promise<void>;
  markNotMain(): Promise<void>;
  startDiscovery(): Promise<void>;
  banner(text: string): void;
  warn(context: string, detail: unknown): void;
}

/** A primary that lost its role: a browser leaves its enrolment, a register keeps its record and becomes a satellite. */
export class Demotion {
  #running = false;
  constructor(private readonly p: DemotionPorts) {}

  async run(): Promise<void> {
    if (this.#running) return;
    this.#running = true;
    const p = this.p;
    try {
      p.stopWatch();
      if (p.browser) {
        const steps: [string, () => Promise<void>][] = [
          ["oturum durdurulamadı", () => p.stopTerminal()],
          ["cihaz kaydı silinemedi", () => p.forgetEnrolment()],
          ["rol kaydı silinemedi", () => p.clearRole()],
        ];
        for (const [step, act] of steps) await act().catch((e: unknown) => p.warn(`Devir sonrası web çıkışı: ${step}`, e));
        p.dropDevice();
        p.banner(SETUP_TEXTS.demotedWeb);
        await p.flow.transition("not-main-web");
        return;
      }
      const superior = await p.findSuperiorPrimary().catch(() => null);
      await p.stopTerminal();
      await p.adoptDeviceTokenAsSatellite().catch((e: unknown) => p.warn("Ana kasa token'ı uydu token'ı olarak saklanamadı", e));
      await p.markNotMain();
      p.banner(superior ? SETUP_TEXTS.newerPrimary : SETUP_TEXTS.demotedNoPrimary);
      await p.flow.transition("not-main");
      await p.startDiscovery();
    } finally {
      this.#running = false;
    }
  }
}
