import { afterEach, describe, expect, it, vi } from "vitest";
import type { HealthCheckItem, HealthReport, ValidationReport } from "./api/types";
import { LineBatcher } from "./console-stream";
import { discordAvatarUrl, joinInstanceName, joinInstanceRequest } from "./join-rules";
import {
  appendCapped,
  downloadStrip,
  fixableCount,
  hasFixButton,
  healthRating,
  isBlocking,
  isWebAddress,
  loaderLabel,
  memoryLabel,
  modsTileState,
  offersDownload,
  pinnedItems,
  recentInstances,
  scoreTone,
  shownInstance,
  toneOf,
  updatedToast,
  visibleRange,
  type ConsoleLine,
} from "./launch-rules";

describe("health score", () => {
  it.each([
    [100, "Excellent", true, "success"],
    [90, "Excellent", true, "success"],
    [89, "Good", true, "warning"],
    [70, "Good", true, "warning"],
    [69, "Needs attention", false, "danger"],
    [0, "Needs attention", false, "danger"],
  ])("%i reads %s (ok %s) in the %s colour", (score, text, ok, tone) => {
    expect(healthRating(score)).toEqual({ text, ok });
    expect(scoreTone(score)).toBe(tone);
  });
});

const item = (id: string, status: HealthCheckItem["status"], fix = true, fixable = fix): HealthCheckItem => ({
  id,
  label: id,
  status,
  detail: "d",
  fixable,
  fix: fix ? { label: `Fix ${id}`, action: { type: "repair" } } : null,
});
const report = (...items: HealthCheckItem[]): HealthReport => ({ score: 80, items });

describe("pre-launch check", () => {
  it("pins java and ram only when they need attention; fix buttons only where attention is needed", () => {
    const r = report(item("java", "warning"), item("ram", "ok"), item("disk", "error"), item("gpu", "skipped"));
    expect(pinnedItems(r).map((i) => i.id)).toEqual(["java"]);
    expect(r.items.filter(hasFixButton).map((i) => i.id)).toEqual(["java", "disk"]);
    expect(pinnedItems(report(item("java", "skipped")))).toEqual([]);
    expect(pinnedItems(null)).toEqual([]);
  });

  it("counts fixable items that are not ok", () => {
    const r = report(item("java", "ok"), item("ram", "warning"), item("disk", "error", false), item("gpu", "skipped", false, true));
    expect(fixableCount(r)).toBe(2);
    expect(fixableCount(null)).toBe(0);
  });

  const v = (code: string, severity: "error" | "warning"): ValidationReport => ({
    ready: false,
    issues: [{ code, message: "m", severity }],
  });
  it.each([
    ["missing_assets", "warning", false],
    ["missing_assets", "error", false],
    ["no_java", "error", true],
    ["no_java", "warning", false],
    ["missing_libraries", "error", true],
  ] as const)("%s as %s blocks: %s", (code, severity, blocking) => expect(isBlocking(v(code, severity))).toBe(blocking));

  const warnings = new Set(["missing_mod_file", "turned_off_dependency", "missing_dependency"]);
  const validation = (...codes: string[]): ValidationReport => ({
    ready: !codes.some((c) => !warnings.has(c) && c !== "missing_assets"),
    issues: codes.map((code) => ({ code, message: "m", severity: warnings.has(code) ? "warning" : "error" })),
  });
  it.each([
    ["a new instance", validation("missing_version_metadata", "missing_client"), true, "Compatible"],
    ["lost libraries", validation("missing_libraries"), true, "Compatible"],
    ["a missing folder first", validation("missing_game_dir", "missing_client"), false, "Compatible"],
    ["a broken Java", validation("invalid_java"), false, "Compatible"],
    ["a lost mod file", validation("missing_mod_file"), false, "Needs attention"],
    ["game files and a lost mod file", validation("missing_client", "missing_mod_file"), true, "Needs attention"],
    ["a required mod turned off", validation("no_java", "turned_off_dependency"), false, "Needs attention"],
    ["a required mod missing", validation("missing_dependency"), false, "Needs attention"],
    ["nothing wrong", validation(), false, "Compatible"],
  ])("%s: download offered %s, Mods tile %s", (_name, r, download, tile) => {
    expect(offersDownload(r)).toBe(download);
    expect(modsTileState(r)?.text).toBe(tile);
  });
  it("offers nothing before the report is in", () => {
    expect(offersDownload(null)).toBe(false);
    expect(modsTileState(null)).toBeNull();
  });

  it.each([
    ["https://fabricmc.net/use/installer/", true],
    ["HTTP://example.org", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["/usr/bin/xterm", false],
    ["", false],
    [undefined, false],
  ])("a fix may open %j: %s", (url, ok) => expect(isWebAddress(url)).toBe(ok));

  it.each([
    [1, "Updated 1 item before launch."],
    [3, "Updated 3 items before launch."],
  ])("update toast for %i", (n, text) => expect(updatedToast(n)).toBe(text));
});

describe("console lines", () => {
  it.each([
    ["[main/INFO]: Loading", "stdout", "normal"],
    ["[main/WARN]: Low memory", "stdout", "warning"],
    ["a warning here", "stdout", "warning"],
    ["java.lang.NullPointerException", "stdout", "danger"],
    ["[main/ERROR]: boom", "stdout", "danger"],
    ["warn but on stderr", "stderr", "danger"],
    ["WARN: Exception in thread", "stdout", "danger"],
  ])("%j on %s is %s", (line, stream, tone) => expect(toneOf(line, stream)).toBe(tone));

  const lines = (from: number, n: number) => Array.from({ length: n }, (_, i) => from + i);
  it.each([
    [0, 10, 10],
    [4990, 20, 5000],
    [5000, 1, 5000],
    [100, 6000, 5000],
  ])("%i shown + %i new keeps %i, the newest last", (have, add, keep) => {
    const out = appendCapped(lines(0, have), lines(have, add));
    expect(out.length).toBe(keep);
    expect(out[out.length - 1]).toBe(have + add - 1);
    expect(out[0]).toBe(have + add - keep);
  });

  it.each([
    ["an empty list", 0, 0, 500, [0, 0]],
    ["the top of a long list", 5000, 0, 500, [0, 55]],
    ["the end of a long list", 5000, 99500, 500, [4945, 5000]],
    ["a short list", 10, 0, 500, [0, 10]],
    ["a scroll beyond the list (cleared meanwhile)", 3, 99500, 500, [3, 3]],
  ] as const)("draws %s", (_name, count, top, height, range) => expect(visibleRange(count, top, height)).toEqual(range));

  afterEach(() => vi.useRealTimers());

  // 25,000 lines in one wait: a page that stalled keeps at most twice the shown lines pending.
  it.each([6000, 10000, 25000])("%i lines in one flush reach the list once, as the last 5,000 in order", (n) => {
    vi.useFakeTimers();
    let list: ConsoleLine[] = [];
    let flushes = 0;
    const batcher = new LineBatcher((apply) => {
      flushes++;
      list = apply(list);
    });
    for (let i = 0; i < n; i++) batcher.push({ line: `line ${i}`, stream: i % 2 ? "stderr" : "stdout" });
    vi.advanceTimersByTime(99);
    expect(flushes).toBe(0);
    vi.advanceTimersByTime(1);
    expect(flushes).toBe(1);
    expect(list.length).toBe(5000);
    expect(list.map((l) => l.line)).toEqual(Array.from({ length: 5000 }, (_, i) => `line ${n - 5000 + i}`));
    expect(list[4999].stream).toBe((n - 1) % 2 ? "stderr" : "stdout");
    expect(new Set(list.map((l) => l.id)).size).toBe(5000);
  });

  it("a cleared or cancelled batch never reaches the list", () => {
    vi.useFakeTimers();
    const flushed: string[] = [];
    const batcher = new LineBatcher((apply) => flushed.push(...apply([]).map((l) => l.line)));
    batcher.push({ line: "old", stream: "stdout" });
    batcher.clear();
    batcher.push({ line: "new", stream: "stdout" });
    vi.advanceTimersByTime(100);
    batcher.push({ line: "late", stream: "stdout" });
    batcher.cancel();
    vi.advanceTimersByTime(500);
    expect(flushed).toEqual(["new"]);
  });
});

describe("home page", () => {
  const inst = (id: string, last_played: number | null, created_at = 0) => ({ id, last_played, created_at });

  it.each([
    ["the selected one", [inst("a", 5), inst("b", 9)], "a", "a"],
    ["the most recently played when the selection is gone", [inst("a", 5), inst("b", 9), inst("c", 7)], "gone", "b"],
    ["the most recently played without a selection", [inst("a", null), inst("b", 3)], null, "b"],
    ["the first when nobody has played", [inst("a", null), inst("b", null)], null, "a"],
    ["the first among equals", [inst("a", 4), inst("b", 4)], null, "a"],
  ])("shows %s", (_name, list, selected, expected) => expect(shownInstance(list, selected)?.id).toBe(expected));

  it("shows nothing without instances", () => expect(shownInstance([], "a")).toBeNull());

  it("lists up to five others, newest first by last played or else creation", () => {
    const list = [
      inst("shown", 100),
      inst("a", null, 50),
      inst("b", 60),
      inst("c", 10),
      inst("d", null, 70),
      inst("e", 20),
      inst("f", 5),
    ];
    expect(recentInstances(list, "shown").map((i) => i.id)).toEqual(["d", "b", "a", "e", "c"]);
  });

  it.each([
    [4096, "4 GB"],
    [3584, "3.5 GB"],
    [1000, "1.0 GB"],
    [null, "Default"],
    [0, "Default"],
  ])("memory %s reads %s", (mb, text) => expect(memoryLabel(mb)).toBe(text));

  it.each([
    ["vanilla", "1.0", "Vanilla"],
    ["fabric", "0.15.11", "Fabric 0.15.11"],
    ["neoforge", null, "NeoForge"],
  ] as const)("loader %s %s reads %s", (loader, loader_version, text) =>
    expect(loaderLabel({ loader, loader_version })).toBe(text),
  );

  it("a download of unknown size shows no total, 0% and no time left", () => {
    expect(downloadStrip({ downloaded_bytes: 2048, total_bytes: 0, speed_bps: 1024 })).toEqual({
      size: "2.0 KB",
      speed: "1.0 KB/s",
      percent: 0,
      eta: null,
    });
    expect(downloadStrip({ downloaded_bytes: 512, total_bytes: 2048, speed_bps: 0 })).toEqual({
      size: "512 B / 2.0 KB",
      speed: null,
      percent: 25,
      eta: null,
    });
    expect(downloadStrip({ downloaded_bytes: 1024, total_bytes: 4096, speed_bps: 1024 }).eta).toBe("3s left");
  });
});

describe("joining a server", () => {
  it.each([
    ["123456789", "a_0f9e", "https://cdn.discordapp.com/avatars/123456789/a_0f9e.png?size=64"],
    ["123", null, null],
    ["12a", "abc", null],
    ["123", "ABC", null],
    ["123", "../x", null],
  ])("user %s with avatar %s", (user, avatar, url) => expect(discordAvatarUrl(user, avatar)).toBe(url));

  it("names the new instance after the server, cut at 64 code points", () => {
    const join = { server: "play.example.org", minecraft_version: "1.20.1", loader: "fabric", via_link: true };
    expect(joinInstanceRequest(join)).toEqual({
      name: "play.example.org (Fabric 1.20.1)",
      minecraft_version: "1.20.1",
      loader: "fabric",
      loader_version: null,
      java_path: null,
      existing_game_dir: null,
    });
    const long = joinInstanceName({ ...join, server: "😀".repeat(70) });
    expect(Array.from(long)).toHaveLength(64);
    expect(long).toBe("😀".repeat(64));
  });
});
