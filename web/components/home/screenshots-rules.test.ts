import { afterAll, describe, expect, it } from "vitest";
import type { ScreenshotInfo } from "@/lib/api";
import { countText, dayLabel, folderOf, groupByDay, localMidnight, neighbourAfterDelete, sortShots } from "./screenshots-rules";

const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const shot = (filename: string, ms: number): ScreenshotInfo => ({
  filename,
  path: `/g/screenshots/${filename}`,
  taken_at: Math.floor(ms / 1000),
  size_bytes: 10,
});

// A zone with daylight saving, so that days of 23 and 25 hours occur; set before the tables below are built.
const zone = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = zone;
});

describe("day labels", () => {
  const now = at(2026, 12, 18, 0, 5); // a Friday, just after midnight
  it.each([
    ["a minute after midnight", at(2026, 12, 18, 0, 1), "Today"],
    ["a minute before midnight", at(2026, 12, 17, 23, 59), "Yesterday"],
    ["the day before yesterday", at(2026, 12, 16, 0, 0), "Wednesday"],
    ["six days back", at(2026, 12, 12, 23, 59), "Saturday"],
    ["seven days back", at(2026, 12, 11, 8, 0), "December 11"],
    ["last year", at(2025, 12, 31, 23, 59), "December 31, 2025"],
  ])("%s", (_name, taken, label) => {
    expect(dayLabel(localMidnight(taken), now, "en-US")).toBe(label);
  });

  it("counts calendar days across a daylight-saving change", () => {
    // 29 March 2026 has 23 hours in Berlin, 25 October 2026 has 25.
    expect(dayLabel(localMidnight(at(2026, 3, 29, 1)), at(2026, 3, 30, 23, 59), "en-US")).toBe("Yesterday");
    expect(dayLabel(localMidnight(at(2026, 10, 25, 23)), at(2026, 10, 26, 0, 30), "en-US")).toBe("Yesterday");
    expect(dayLabel(localMidnight(at(2026, 10, 24, 23)), at(2026, 10, 26, 0, 30), "en-US")).toBe("Saturday");
  });

  it("groups shots on either side of midnight apart, in the order given", () => {
    const shots = [shot("c", at(2026, 12, 18, 0, 1)), shot("b", at(2026, 12, 17, 23, 59)), shot("a", at(2026, 12, 17, 9))];
    const newest = groupByDay(sortShots(shots, "newest"));
    expect(newest.map((g) => [dayLabel(g.key, at(2026, 12, 18, 0, 5), "en-US"), g.shots.map((s) => s.filename)])).toEqual([
      ["Today", ["c"]],
      ["Yesterday", ["b", "a"]],
    ]);
    const oldest = groupByDay(sortShots(shots, "oldest"));
    expect(oldest.map((g) => g.shots.map((s) => s.filename))).toEqual([["a", "b"], ["c"]]);
  });

  it("a day that reappears after another opens a new group", () => {
    const shots = [shot("x", at(2026, 12, 18)), shot("y", at(2026, 12, 17)), shot("z", at(2026, 12, 18, 13))];
    expect(groupByDay(shots).map((g) => g.shots.length)).toEqual([1, 1, 1]);
  });
});

describe("screenshot rules", () => {
  it("sorting copies the list", () => {
    const list = [shot("a", 1000), shot("b", 3000), shot("c", 2000)];
    expect(sortShots(list, "newest").map((s) => s.filename)).toEqual(["b", "c", "a"]);
    expect(sortShots(list, "oldest").map((s) => s.filename)).toEqual(["a", "c", "b"]);
    expect(list.map((s) => s.filename)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["the middle shot moves to the next", ["a", "b", "c"], 1, "c"],
    ["the last moves to the one before it", ["a", "b", "c"], 2, "b"],
    ["the first moves to the next", ["a", "b"], 0, "b"],
    ["the only shot closes the viewer", ["a"], 0, null],
  ])("after a delete %s", (_name, names, index, next) => {
    expect(neighbourAfterDelete(names.map((n, i) => shot(n, i * 1000)), index)).toBe(next);
  });

  it.each([
    ["/home/u/.local/share/x/screenshots/a.png", "/home/u/.local/share/x/screenshots"],
    ["C:\\Games\\shots\\a.png", "C:\\Games\\shots"],
    ["/g/dir\\odd/a.png", "/g/dir\\odd"],
  ])("the folder of %s", (path, folder) => expect(folderOf(path)).toBe(folder));

  it.each([
    [0, "0 screenshots"],
    [1, "1 screenshot"],
    [2, "2 screenshots"],
  ])("%i counts as %s", (n, text) => expect(countText(n, "screenshot")).toBe(text));
});
