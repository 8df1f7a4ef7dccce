// LAN or cloud, from the page address alone: the till serves the app under /kitchen.
import { trimBase } from "./request";
import type { KitchenMode } from "./errors";

export interface Source {
  source: KitchenMode;
  baseUrl: string;
}

export function detectSource(location: { pathname: string; origin: string }, cloudApiBase: string): Source {
  const path = location.pathname;
  if (path === "/kitchen" || path.startsWith("/kitchen/")) return { source: "lan", baseUrl: location.origin };
  return { source: "cloud", baseUrl: trimBase(cloudApiBase) };
}
