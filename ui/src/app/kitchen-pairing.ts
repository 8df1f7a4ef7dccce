// Cloud pairing of kitchen displays: the service over the platform's kitchen client under this device's
// enrolment, and the card's controller following the shell's session and hub handshake.
import { KitchenPairingUi } from "../controllers/kitchen";
import type { ShellState } from "../controllers/shell";
import { KitchenPlatformClient } from "../infrastructure/platform-client";
import { platformRuntime } from "../infrastructure/runtime";
import { KitchenPairing } from "../services/kitchen-pairing";
import { KITCHEN_WEB } from "./version";

export interface EnrolmentCredentials {
  current(): Promise<{ token: string } | null>;
  rejected(token: string, problem: string): Promise<unknown>;
}

export function composeKitchenPairing(platformBase: string, enrolment: () => EnrolmentCredentials): KitchenPairing {
  const credentials = {
    current: () => enrolment().current(),
    rejected: async (token: string, problem: string) => void (await enrolment().rejected(token, problem)),
  };
  return new KitchenPairing(new KitchenPlatformClient(platformBase, credentials));
}

export function buildKitchenPairingUi(pairing: KitchenPairing, shell: ShellState, notify: (text: string) => void): KitchenPairingUi {
  return new KitchenPairingUi({
    pairing,
    kitchenWeb: KITCHEN_WEB,
    isSatellite: () => shell.session.get()?.role === "secondary",
    upstreamReachable: shell.upstreamReachable,
    nowMs: () => platformRuntime().clock.nowMs(),
    notify,
  });
}
