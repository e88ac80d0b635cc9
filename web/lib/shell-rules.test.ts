import { describe, expect, it } from "vitest";
import { isLinkActive, networkState, offlineBannerText, presencePageText, sectionName, titleBarPress } from "./shell-rules";

const LINKS = ["/", "/mods", "/instances", "/downloads", "/skin", "/settings"];
const active = (path: string) => LINKS.filter((l) => isLinkActive(l, path));

describe("shell rules", () => {
  it.each([
    ["/", ["/"]],
    ["/index.html", ["/"]],
    ["/settings/index.html", ["/settings"]],
    ["/mods/details", ["/mods"]],
    ["/mods/installed/", ["/mods"]],
    ["/instances/", ["/instances"]],
    ["/modsx", []],
    ["/404", []],
  ])("path %s marks %j", (path, links) => expect(active(path)).toEqual(links));

  it.each([
    ["/", "HOME"],
    ["/index.html", "HOME"],
    ["/instances/", "INSTANCES"],
    ["/mods/installed", "MODS"],
    ["/skin", "TOLVAR LAUNCHER"],
    ["/downloads", "DOWNLOADS"],
  ])("section of %s is %s", (path, name) => expect(sectionName(path)).toBe(name));

  const st = (state: string, always_offline = false) =>
    ({ state, always_offline, modrinth_reachable: false }) as Parameters<typeof networkState>[0];

  it.each([
    [undefined, "connecting", null],
    [st("online"), "online", null],
    [st("online", true), "offline", "You're offline — installed games and mods are still available."],
    [st("offline"), "offline", "You're offline — installed games and mods are still available."],
    [
      st("limited"),
      "limited",
      "Modrinth is temporarily unavailable — installed games and mods are still available.",
    ],
    [st("connecting"), "connecting", null],
  ])("status %j shows %s with banner %s", (status, state, banner) => {
    expect(networkState(status)).toBe(state);
    expect(offlineBannerText(status)).toBe(banner);
  });

  it.each([
    ["/", "mod", "On the home screen"],
    ["//", "mod", "On the home screen"],
    ["/instances/", "mod", "Managing instances"],
    ["/mods/installed", "shader", "Managing installed content"],
    ["/mods", "shader", "Browsing shaders"],
    ["/mods/details", "resourcepack", "Browsing resource packs"],
    ["/mods", "unknown", null],
    ["/skin", "mod", "Customizing their skin"],
    ["/downloads", "mod", "Downloading game files"],
    ["/settings", "mod", "Tweaking settings"],
    ["/404", "mod", null],
  ])("presence of %s (%s) is %s", (path, type, text) => expect(presencePageText(path, type)).toBe(text));

  it.each([
    [0, 1, false, "drag"],
    [0, 2, false, "toggle-maximize"],
    [0, 1, true, null],
    [0, 2, true, null],
    [2, 1, false, null],
    [1, 1, false, null],
  ])("title bar press: button %s, %s clicks, on a control %s -> %s", (button, clicks, onControl, action) =>
    expect(titleBarPress(button, clicks, onControl)).toBe(action),
  );
});
