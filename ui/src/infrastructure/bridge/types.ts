// Records the native commands take and give.

export interface StartPrimaryOptions {
  exposeLan: boolean;
  role?: string;
  tenantId: string;
  organizationId: string;
  pairingKey?: string;
  generation: number;
  deviceId: string;
  platformDeviceId?: string;
}

export interface PrimaryServiceInfo {
  ip: string;
  port: number;
  name: string;
  host_name: string;
  backend: string;
  lan_exposed: boolean;
  role: string;
  /** Set by a start: which start made the hub, so a stop on its behalf spares a newer start's hub. */
  start_id?: number;
}

export interface HubKey {
  generation: number;
  deviceId: string;
  platformDeviceId?: string | null;
}

export type CandidateTimeout = number | { timeoutSeconds?: number; timeoutMs?: number };

export interface CallerIdStatus {
  supported: boolean;
  active: boolean;
  reason?: string;
}

export interface BandGateway {
  url: string;
  token?: string;
}
