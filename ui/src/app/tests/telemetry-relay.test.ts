import { describe, expect, it } from "vitest";
import type { Session } from "../../controllers/shell";
import { relayFollowsSession } from "../diagnostics-services";

const session = (role: Session["role"], baseUrl = "http://198.18.0.1:5984"): Session => ({ role, nodeInfo: null, upstream: null, baseUrl, pairingKey: "k" });

function relay() {
  const told: string[] = [];
  return {
    told,
    onPrimaryStarted: () => told.push("primary"),
    onSatellitePaired: (hub: { relayTelemetry: unknown }) => told.push(typeof hub.relayTelemetry === "function" ? "satellite" : "?"),
    onStopped: () => told.push("stopped"),
  };
}

describe("the telemetry relay follows the session", () => {
  it("a satellite reports through its hub once per session; without one nothing relays", () => {
    const r = relay();
    const follow = relayFollowsSession(r, "shell");
    follow(session("secondary"));
    follow(session("secondary"));
    follow(session("secondary", "http://198.18.0.9:5984"));
    follow(null);
    expect(r.told).toEqual(["satellite", "satellite", "stopped"]);
  });

  it("only a desktop primary hands its hub the platform's address", () => {
    const desk = relay();
    relayFollowsSession(desk, "shell")(session("primary", "http://127.0.0.1:5984"));
    const web = relay();
    relayFollowsSession(web, "web")(session("primary", "https://cloud.example/db"));
    expect([desk.told, web.told]).toEqual([["primary"], ["stopped"]]);
  });
});
