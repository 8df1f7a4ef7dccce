// Google Calendar reservations through the native side; a browser cannot hold the service account.
import type { BridgeTarget } from "../bridge";
import { WEB_ONLY_TEXT } from "../bridge";

export interface CalendarClient {
  listEvents(calendarId: string, serviceAccount: unknown, timeMin: string, timeMax: string): Promise<unknown[]>;
}

export function calendarClient(target: BridgeTarget): CalendarClient {
  return {
    async listEvents(calendarId, serviceAccount, timeMin, timeMax) {
      if (target.kind === "web") throw new Error(WEB_ONLY_TEXT);
      const args = { calendarId, serviceAccount, timeMin, timeMax };
      const list = await target.invoke("listEvents", "calendar_list_reservations", args);
      return Array.isArray(list) ? list : [];
    },
  };
}
