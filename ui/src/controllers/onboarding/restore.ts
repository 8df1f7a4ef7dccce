// The start-up restore: a pending account hand-off return first, then a stored satellite goes straight to
// discovery without the platform, then the stored enrolment decides.
import { takeWipedNotice, type NoticeStorage, type SetupFlow } from "../../services/setup-flow";

export type HandoffReturn =
  | { kind: "none" }
  | { kind: "error"; message: string }
  | { kind: "satellite"; code: string; codeVerifier: string }
  | { kind: "enrol"; code: string; codeVerifier: string; takeover: boolean };

export type StoredEnrolment<D> = { state: "none" } | { state: "rejected"; message: string } | { state: "active"; device: D };

export interface RestorePorts<D> {
  flow: SetupFlow;
  desktop: boolean;
  session: NoticeStorage;
  forgetLegacySession(): Promise<void>;
  listenForHandoffs(): void;
  takeHandoffReturn(): Promise<HandoffReturn>;
  registerSatellite(r: Extract<HandoffReturn, { kind: "satellite" }>): Promise<void>;
  enrol(r: Extract<HandoffReturn, { kind: "enrol" }>): Promise<void>;
  storedRole(): Promise<"primary" | "secondary" | null>;
  startDiscovery(): Promise<void>;
  enrolment(): Promise<StoredEnrolment<D>>;
  adopt(device: D, o: { backgroundRefresh: true }): Promise<void>;
  setDeviceRejected(message: string): void;
  setAuthError(text: string): void;
  notice(text: string): void;
  isTenantSwitchRefused(e: unknown): boolean;
  warn(context: string, detail: unknown): void;
}

export async function restoreSession<D>(p: RestorePorts<D>): Promise<void> {
  const wiped = takeWipedNotice(p.session);
  if (wiped) p.notice(wiped);
  await p.forgetLegacySession().catch((e: unknown) => p.warn("Eski oturum kaydı silinemedi", e));
  if (p.desktop) p.listenForHandoffs();
  try {
    const handoff = await p.takeHandoffReturn();
    if (handoff.kind === "error") {
      p.setAuthError(handoff.message);
      return;
    }
    if (handoff.kind === "satellite") return await p.registerSatellite(handoff);
    if (handoff.kind === "enrol") return await p.enrol(handoff);

    if (p.desktop) {
      const role = await p.storedRole().catch((e: unknown) => (p.warn("Kayıtlı terminal rolü okunamadı", e), null));
      if (role === "secondary") {
        await p.flow.transition("restore-satellite");
        await p.startDiscovery();
        return;
      }
    }
    const e = await p.enrolment();
    if (e.state === "rejected") {
      await p.flow.transition("device-rejected");
      p.setDeviceRejected(e.message);
      p.setAuthError(e.message);
    } else if (e.state === "active") {
      await p.adopt(e.device, { backgroundRefresh: true });
    }
  } catch (err) {
    if (p.isTenantSwitchRefused(err)) p.setAuthError(err instanceof Error ? err.message : String(err));
    else p.warn("Cihaz oturumu geri yüklenemedi:", err);
  }
}
