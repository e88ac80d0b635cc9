// What the screenshots tab decides without drawing: order, paging, day groups and their labels, counts and the
// shot shown after a delete.
import type { ScreenshotInfo } from "@/lib/api";

export type ShotOrder = "newest" | "oldest";

export const PAGE_SIZE = 30;
const DAY_MS = 86_400_000;

export function sortShots(shots: readonly ScreenshotInfo[], order: ShotOrder): ScreenshotInfo[] {
  const sign = order === "newest" ? -1 : 1;
  return [...shots].sort((a, b) => sign * (a.taken_at - b.taken_at));
}

// Local midnight of a moment, in ms.
export function localMidnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export interface DayGroup {
  key: number;
  shots: ScreenshotInfo[];
}

// Consecutive shots of one local day form a group, in the order given.
export function groupByDay(shots: readonly ScreenshotInfo[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const shot of shots) {
    const key = localMidnight(shot.taken_at * 1000);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.shots.push(shot);
    else groups.push({ key, shots: [shot] });
  }
  return groups;
}

// "Today", "Yesterday", a weekday within the week, else the month and day (with the year when it differs).
export function dayLabel(dayKey: number, nowMs: number = Date.now(), locale?: string): string {
  const today = localMidnight(nowMs);
  const days = Math.round((today - localMidnight(dayKey)) / DAY_MS);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  const date = new Date(dayKey);
  if (days >= 2 && days <= 6) return date.toLocaleDateString(locale, { weekday: "long" });
  const sameYear = date.getFullYear() === new Date(nowMs).getFullYear();
  return date.toLocaleDateString(locale, sameYear ? { month: "long", day: "numeric" } : { month: "long", day: "numeric", year: "numeric" });
}

export const countText = (n: number, what: string) => `${n} ${what}${n === 1 ? "" : "s"}`;

// After deleting the shot at `index`: the next one, else the previous one, else none.
export function neighbourAfterDelete(shots: readonly ScreenshotInfo[], index: number): string | null {
  return shots[index + 1]?.filename ?? shots[index - 1]?.filename ?? null;
}

// The folder of a file: the path with everything from the last separator on removed.
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(0, cut);
}

export const shotTime = (takenAt: number, locale?: string) =>
  new Date(takenAt * 1000).toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });

export const shotDate = (takenAt: number, locale?: string) =>
  new Date(takenAt * 1000).toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
