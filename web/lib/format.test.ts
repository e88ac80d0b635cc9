import { describe, expect, it } from "vitest";
import {
  formatBytes,
  formatDownloads,
  formatElapsed,
  formatEta,
  formatPlaytime,
  formatSpeed,
  memoryFigure,
  shownTextureUrl,
  skinNameFromFile,
  timeAgo,
} from "./format";
import { cn } from "./cn";
import { countUpValue } from "./use-count-up";

describe("formatters", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [0.4, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [40 * 1024 * 1024, "40.0 MB"],
    [5 * 1024 ** 4, "5120.0 GB"],
  ])("formatBytes(%s) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it("formatSpeed appends per second", () => expect(formatSpeed(2048)).toBe("2.0 KB/s"));

  it.each([
    [100, 0, ""],
    [0, 100, ""],
    [59, 1, "59s left"],
    [89, 1, "1m left"],
    [90, 1, "2m left"],
    [3600 * 3, 1, "3h left"],
  ])("formatEta(%s, %s) = %s", (left, speed, text) => expect(formatEta(left, speed)).toBe(text));

  it.each([
    [999, "999"],
    [1500, "1.5K"],
    [2_340_000, "2.3M"],
  ])("formatDownloads(%s) = %s", (n, text) => expect(formatDownloads(n)).toBe(text));

  it.each([
    [0, 309, "5:09"],
    [0, 3909, "1:05:09"],
    [100, 50, "0:00"],
  ])("formatElapsed(%s, %s) = %s", (a, b, text) => expect(formatElapsed(a, b)).toBe(text));

  it.each([
    [59, "Never played"],
    [60, "1m played"],
    [3659, "1h 0m played"],
    [7380, "2h 3m played"],
  ])("formatPlaytime(%s) = %s", (n, text) => expect(formatPlaytime(n)).toBe(text));

  it.each([
    [null, ""],
    [0, ""],
    [1_000_100, "just now"],
    [1_000_000 - 59, "just now"],
    [1_000_000 - 120, "2m ago"],
    [1_000_000 - 7200, "2h ago"],
    [1_000_000 - 3 * 86400, "3d ago"],
  ])("timeAgo(%s) = %s", (t, text) => expect(timeAgo(t, 1_000_000_000)).toBe(text));

  // Local calendar dates: spans of a month and more count whole months, then whole years.
  const at = (y: number, month: number, d: number, h = 0) => new Date(y, month, d, h).getTime();
  const now = at(2026, 11, 18, 12);
  it.each([
    [at(2026, 10, 19, 12), "29d ago"],
    [at(2026, 10, 18, 12), "1mo ago"],
    [at(2026, 9, 19), "1mo ago"],
    [at(2026, 0, 19), "10mo ago"],
    [at(2025, 11, 18, 12), "1y ago"],
    [at(2025, 11, 19), "11mo ago"],
    [at(2021, 5, 7), "5y ago"],
    [at(2015, 5, 3), "11y ago"],
  ])("timeAgo of %s on 2026-12-18 = %s", (ms, text) => expect(timeAgo(ms / 1000, now)).toBe(text));

  it.each([
    [16384, 4096, "4.0/16GB"],
    [16384, null, "16GB"],
    [16384, 0, "16GB"],
    [32768, 12288, "12/32GB"],
    [8000, null, "7.8GB"],
  ])("memoryFigure(%s, %s) = %s", (total, inst, text) => expect(memoryFigure(total, inst)).toBe(text));

  it.each([
    ["http://textures.minecraft.net/texture/abc", "https://textures.minecraft.net/texture/abc"],
    ["HTTP://textures.minecraft.net/texture/abc", "https://textures.minecraft.net/texture/abc"],
    ["https://textures.minecraft.net/texture/abc", "https://textures.minecraft.net/texture/abc"],
    ["data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ["blob:http://x/1", "blob:http://x/1"],
    [null, null],
  ])("shownTextureUrl(%s) = %s", (url, shown) => expect(shownTextureUrl(url)).toBe(shown));

  it.each([
    ["/home/me/Skins/Knight.png", "Knight"],
    ["/home/me/Skins/knight.PNG", "knight"],
    ["dropped.png", "dropped"],
    ["/tmp/my skin v2.png", "my skin v2"],
    ["/tmp/archive.tar.png", "archive.tar"],
    ["/tmp/noext", "noext"],
    ["C:\\Users\\me\\alex.png", "alex"],
    ["/tmp/.png", null],
    ["/tmp/  .png", null],
    ["", null],
  ])("skinNameFromFile(%s) = %s", (path, name) => expect(skinNameFromFile(path)).toBe(name));

  it("cn drops empty parts and lets the later utility win", () => {
    expect(cn("p-2", false, null, "text-sm", "p-4")).toBe("text-sm p-4");
  });
});

describe("count-up easing", () => {
  it.each([
    [0, 100, 0, 0],
    [0, 100, 0.5, 88],
    [0, 100, 1, 100],
    [0, 100, 2, 100],
    [200, 100, 0.5, 113],
    [7, 7, 0.3, 7],
  ])("from %s to %s at %s is %s", (from, to, p, value) =>
    expect(countUpValue(from, to, p)).toBe(value),
  );
});
