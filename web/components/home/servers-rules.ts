// What the servers tab decides without drawing: the featured server, which favicons may be drawn, and the ping
// state of a row.
import type { PingResult } from "@/lib/api";
import { FEATURED_SERVER_ADDRESS } from "@/lib/endpoints";

export { FEATURED_SERVER_ADDRESS };
// The name that goes with the featured server.
export const FEATURED_SERVER_NAME = "Tolvar World";

export const isFeatured = (address: string) => address.toLowerCase() === FEATURED_SERVER_ADDRESS;

const PNG_DATA = "data:image/png;base64,";

// A favicon is drawn only as a PNG data address whose payload is well-formed base64; anything else (another
// scheme, another type, broken padding) gets the letter tile.
export function drawableFavicon(favicon: string | null | undefined): string | null {
  if (!favicon || !favicon.startsWith(PNG_DATA)) return null;
  const payload = favicon.slice(PNG_DATA.length);
  if (payload.length === 0 || payload.length % 4 !== 0) return null;
  return /^[A-Za-z0-9+/]+={0,2}$/.test(payload) ? favicon : null;
}

export const initialOf = (name: string) => (name.trim().charAt(0) || "?").toUpperCase();

export type PingView =
  | { kind: "pending" }
  | { kind: "offline" }
  | { kind: "online"; players: string | null; latency: string | null };

// A rejected or failed ping reads as offline; the ping's error text is never shown.
export function pingView(ping: { isPending: boolean; data?: PingResult | null }): PingView {
  if (ping.isPending) return { kind: "pending" };
  const r = ping.data;
  if (!r || !r.online) return { kind: "offline" };
  return {
    kind: "online",
    players: r.players_online === null ? null : `${r.players_online} / ${r.players_max ?? 0} players`,
    latency: r.latency_ms === null ? null : `${r.latency_ms} ms`,
  };
}

// A form may submit when both trimmed values are non-empty and no save runs.
export const canSubmitServer = (name: string, address: string, pending: boolean) =>
  !pending && name.trim() !== "" && address.trim() !== "";

export const updateToast = (name: string, address: string, oldAddress: string) =>
  address === oldAddress ? `Saved ${name}.` : `${name} now points to ${address}.`;
