// The shell's path and status rules: active sidebar link, header section name, network state, offline banner
// text and the rich-presence page text.
import type { NetworkStatus } from "./api/types";

// "/a/index.html" is the document of "/a/": the window may open a route by its document's name.
const trimPath = (pathname: string) => pathname.replace(/(\/index\.html)?\/*$/, "") || "/";

export function isLinkActive(linkPath: string, pathname: string): boolean {
  const path = trimPath(pathname);
  if (linkPath === "/") return path === "/";
  return path === linkPath || path.startsWith(`${linkPath}/`);
}

const SECTION_NAMES: Record<string, string> = {
  "/": "Home",
  "/instances": "Instances",
  "/mods": "Mods",
  "/downloads": "Downloads",
  "/settings": "Settings",
};

export function sectionName(pathname: string): string {
  const path = trimPath(pathname);
  const first = `/${path.split("/")[1] ?? ""}`;
  return (SECTION_NAMES[path] ?? SECTION_NAMES[first] ?? "Tolvar Launcher").toUpperCase();
}

export function networkState(status: NetworkStatus | undefined): NetworkStatus["state"] {
  if (status?.always_offline) return "offline";
  return status?.state ?? "connecting";
}

export function offlineBannerText(status: NetworkStatus | undefined): string | null {
  if (!status) return null;
  if (status.always_offline || status.state === "offline")
    return "You're offline — installed games and mods are still available.";
  if (status.state === "limited")
    return "Modrinth is temporarily unavailable — installed games and mods are still available.";
  return null;
}

const PROJECT_TYPE_TEXT: Record<string, string> = {
  mod: "Browsing mods",
  resourcepack: "Browsing resource packs",
  shader: "Browsing shaders",
  modpack: "Browsing modpacks",
  datapack: "Browsing datapacks",
};

export function presencePageText(pathname: string, projectType: string): string | null {
  const path = trimPath(pathname);
  if (path === "/") return "On the home screen";
  if (path.startsWith("/instances")) return "Managing instances";
  if (path.startsWith("/mods/installed")) return "Managing installed content";
  if (path.startsWith("/mods")) return PROJECT_TYPE_TEXT[projectType] ?? null;
  if (path.startsWith("/skin")) return "Customizing their skin";
  if (path.startsWith("/downloads")) return "Downloading game files";
  if (path.startsWith("/settings")) return "Tweaking settings";
  return null;
}

// What a press on the title bar does: a left press outside its controls moves the window, a double one
// toggles maximize; anything else is left to the control under the pointer.
export function titleBarPress(button: number, clicks: number, onControl: boolean): "drag" | "toggle-maximize" | null {
  if (button !== 0 || onControl) return null;
  return clicks === 2 ? "toggle-maximize" : "drag";
}
