// One waiter call to a wristband gateway's `/call`: the token header only for a token that is not blank, and
// the request given up `timeout_sec` + 10 s after it left (the gateway itself waits `timeout_sec` for the band).
import { platformRuntime } from "../runtime";

export interface BandCallGateway {
  url: string;
  token?: string;
}
export interface BandCall {
  table: string;
  callId: string;
  timeoutSec?: number;
}
export interface BandCallResult {
  ok: boolean;
  result?: string;
  acceptedBy?: string;
  error?: string;
}
export type BandFetch = (url: string, init: { method: string; headers: Record<string, string>; body: string; signal: AbortSignal }) => Promise<{
  ok: boolean;
  status: number;
  json(): Promise<unknown>;
}>;

export const CALL_TIMEOUT_SEC = 20;
const GRACE_SEC = 10;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function bandGatewayClient(fetch: BandFetch) {
  return {
    async call(gateway: BandCallGateway, call: BandCall): Promise<BandCallResult> {
      const timeoutSec = call.timeoutSec ?? CALL_TIMEOUT_SEC;
      const headers: Record<string, string> = { "content-type": "application/json" };
      const token = gateway.token?.trim() ?? "";
      if (token !== "") headers["x-band-token"] = token;
      const abort = new AbortController();
      const cancel = platformRuntime().scheduler.after(() => abort.abort(), (timeoutSec + GRACE_SEC) * 1000);
      try {
        const reply = await fetch(`${gateway.url.replace(/\/$/, "")}/call`, {
          method: "POST",
          headers,
          body: JSON.stringify({ table: call.table, call_id: call.callId, timeout_sec: timeoutSec }),
          signal: abort.signal,
        });
        if (!reply.ok) return { ok: false, error: `HTTP ${reply.status}` };
        const body = await reply.json();
        const r = isRecord(body) ? body : {};
        const out: BandCallResult = { ok: r.ok === true };
        if (typeof r.result === "string") out.result = r.result;
        if (typeof r.accepted_by === "string") out.acceptedBy = r.accepted_by;
        if (typeof r.error === "string") out.error = r.error;
        return out;
      } finally {
        cancel();
      }
    },
  };
}
export type BandGatewayClient = ReturnType<typeof bandGatewayClient>;
