import { describe, expect, it } from "vitest";
import type { PingResult } from "@/lib/api";
import { canSubmitServer, drawableFavicon, FEATURED_SERVER_ADDRESS, isFeatured, pingView, updateToast } from "./servers-rules";

const result = (over: Partial<PingResult>): PingResult => ({
  online: true,
  players_online: 3,
  players_max: 20,
  version_name: "1.20.1",
  motd: "hi",
  latency_ms: 12,
  favicon: null,
  error: null,
  ...over,
});

describe("servers tab rules", () => {
  it.each([
    ["a PNG data address", "data:image/png;base64,iVBORw0KGgo=", true],
    ["no padding needed", "data:image/png;base64,AAAA", true],
    ["another image type", "data:image/jpeg;base64,AAAA", false],
    ["an outside address", "https://example.com/x.png", false],
    ["script in the payload", "data:image/png;base64,AAAA\"onerror=x", false],
    ["a length that is not a multiple of four", "data:image/png;base64,AAA", false],
    ["padding in the middle", "data:image/png;base64,AA==AAAA", false],
    ["an empty payload", "data:image/png;base64,", false],
    ["no favicon", null, false],
  ])("favicon: %s", (_name, favicon, drawn) => {
    expect(drawableFavicon(favicon)).toBe(drawn ? favicon : null);
  });

  it.each([
    ["pending", { isPending: true }, { kind: "pending" }],
    ["a rejected call", { isPending: false, data: undefined }, { kind: "offline" }],
    ["offline", { isPending: false, data: result({ online: false, error: "Connection refused" }) }, { kind: "offline" }],
    ["online", { isPending: false, data: result({}) }, { kind: "online", players: "3 / 20 players", latency: "12 ms" }],
    ["no player count", { isPending: false, data: result({ players_online: null }) }, { kind: "online", players: null, latency: "12 ms" }],
    ["no latency", { isPending: false, data: result({ latency_ms: null }) }, { kind: "online", players: "3 / 20 players", latency: null }],
  ] as const)("ping: %s", (_name, ping, view) => {
    expect(pingView(ping)).toEqual(view);
  });

  it("the featured server matches in any letter case, and only exactly", () => {
    expect(isFeatured(FEATURED_SERVER_ADDRESS.toUpperCase())).toBe(true);
    expect(isFeatured(FEATURED_SERVER_ADDRESS.replace(":2504", ""))).toBe(false);
    expect(isFeatured(`${FEATURED_SERVER_ADDRESS} `)).toBe(false);
  });

  it.each([
    ["A", "h", false, true],
    ["  ", "h", false, false],
    ["A", " \t", false, false],
    ["A", "h", true, false],
  ])("submit allowed for %j %j pending=%s: %s", (name, address, pending, ok) => {
    expect(canSubmitServer(name, address, pending)).toBe(ok);
  });

  it("the save toast says where a server now points only when its address changed", () => {
    expect(updateToast("Hub", "a:1", "a:1")).toBe("Saved Hub.");
    expect(updateToast("Hub", "b:2", "a:1")).toBe("Hub now points to b:2.");
  });
});
