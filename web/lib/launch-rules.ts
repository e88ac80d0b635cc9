// What the launch button, its check dialogs, the console and the home page decide from native answers.
import type { DownloadTask, HealthCheckItem, HealthReport, LogLine, MinecraftInstance, ValidationReport } from "./api/types";
import { formatBytes, formatEta, formatSpeed } from "./format";

// Validation codes that keep an instance from starting when reported as errors.
export const BLOCKING_ISSUE_CODES: ReadonlySet<string> = new Set([
  "missing_client",
  "missing_libraries",
  "missing_version_metadata",
  "no_java",
  "invalid_java",
  "missing_game_dir",
]);

// Checks shown again at the top of the pre-launch dialog when they need attention.
export const PINNED_HEALTH_ITEMS: ReadonlySet<string> = new Set(["java", "ram"]);

export const isBlocking = (report: ValidationReport): boolean =>
  report.issues.some((i) => i.severity === "error" && BLOCKING_ISSUE_CODES.has(i.code));

// Validation codes of the game's own files: downloading the instance brings them (back).
export const GAME_FILE_CODES: ReadonlySet<string> = new Set([
  "missing_version_metadata",
  "missing_client",
  "missing_libraries",
  "missing_assets",
]);

// The card offers the download when what stops the instance first is its game files.
export const offersDownload = (report: ValidationReport | null): boolean =>
  !!report && !report.ready && GAME_FILE_CODES.has(report.issues[0]?.code ?? "");

// Validation codes of the installed content: a recorded file gone, a required project turned off or missing.
export const CONTENT_ISSUE_CODES: ReadonlySet<string> = new Set([
  "missing_mod_file",
  "turned_off_dependency",
  "missing_dependency",
]);

// The home page's Mods tile speaks of the installed content only: a content issue needs attention, whatever
// else the instance lacks. Nothing while the report is not loaded.
export function modsTileState(report: ValidationReport | null): { text: string; ok: boolean } | null {
  if (!report) return null;
  return report.issues.some((i) => CONTENT_ISSUE_CODES.has(i.code))
    ? { text: "Needs attention", ok: false }
    : { text: "Compatible", ok: true };
}

export const needsAttention = (item: HealthCheckItem): boolean => item.status === "warning" || item.status === "error";

export const pinnedItems = (report: HealthReport | null): HealthCheckItem[] =>
  report ? report.items.filter((i) => PINNED_HEALTH_ITEMS.has(i.id) && needsAttention(i)) : [];

export const fixableCount = (report: HealthReport | null): number =>
  report ? report.items.filter((i) => i.fixable && i.status !== "ok").length : 0;

// An item offers its own fix button only when it has a fix and needs attention.
export const hasFixButton = (item: HealthCheckItem): boolean => item.fix !== null && needsAttention(item);

export type ScoreTone = "success" | "warning" | "danger";

export const scoreTone = (score: number): ScoreTone => (score >= 90 ? "success" : score >= 70 ? "warning" : "danger");

export function healthRating(score: number): { text: string; ok: boolean } {
  if (score >= 90) return { text: "Excellent", ok: true };
  if (score >= 70) return { text: "Good", ok: true };
  return { text: "Needs attention", ok: false };
}

// Only web addresses go to the system's opener from a fix.
export function isWebAddress(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    const { protocol } = new URL(url);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

export const updatedToast = (n: number): string => `Updated ${n} ${n === 1 ? "item" : "items"} before launch.`;

// Console lines: a page-wide counter gives each line its id. The tone is worked out only for the rows drawn.
export type Tone = "danger" | "warning" | "normal";

export interface ConsoleLine {
  id: number;
  line: string;
  stream: LogLine["stream"];
}

export const CONSOLE_LIMIT = 5000;

export function toneOf(line: string, stream: string): Tone {
  const lower = line.toLowerCase();
  if (stream === "stderr" || lower.includes("error") || lower.includes("exception")) return "danger";
  if (lower.includes("warn")) return "warning";
  return "normal";
}

let nextLineId = 0;

export function toConsoleLine(entry: LogLine): ConsoleLine {
  return { id: nextLineId++, line: entry.line, stream: entry.stream };
}

// The list after adding `more`: only the last CONSOLE_LIMIT lines remain.
export function appendCapped<T>(list: readonly T[], more: readonly T[], limit = CONSOLE_LIMIT): T[] {
  if (more.length >= limit) return more.slice(more.length - limit);
  const keep = Math.max(0, list.length + more.length - limit);
  return keep === 0 ? [...list, ...more] : [...list.slice(keep), ...more];
}

// Console rows have one height, so only the rows in view and a margin are drawn however long the list is.
export const ROW_PX = 20;
const OVERSCAN_ROWS = 30;

// The half-open range of rows to draw for a scroll position and a visible height, in pixels.
export function visibleRange(count: number, scrollTop: number, height: number): [number, number] {
  const first = Math.min(count, Math.max(0, Math.floor(scrollTop / ROW_PX) - OVERSCAN_ROWS));
  const last = Math.min(count, Math.ceil((scrollTop + height) / ROW_PX) + OVERSCAN_ROWS);
  return [first, Math.max(first, last)];
}

// Home page.
const LOADER_NAMES: Record<string, string> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  forge: "Forge",
  neoforge: "NeoForge",
  quilt: "Quilt",
};

export const loaderName = (loader: string): string => LOADER_NAMES[loader] ?? loader;

export function loaderLabel(instance: Pick<MinecraftInstance, "loader" | "loader_version">): string {
  if (instance.loader === "vanilla") return "Vanilla";
  const name = loaderName(instance.loader);
  return instance.loader_version ? `${name} ${instance.loader_version}` : name;
}

// The selected instance, else the most recently played (first in list order among equals).
export function shownInstance<T extends Pick<MinecraftInstance, "id" | "last_played">>(
  instances: readonly T[],
  selectedId: string | null,
): T | null {
  const selected = selectedId ? instances.find((i) => i.id === selectedId) : undefined;
  if (selected) return selected;
  let best: T | null = null;
  for (const i of instances) if (best === null || (i.last_played ?? 0) > (best.last_played ?? 0)) best = i;
  return best;
}

export function recentInstances<T extends Pick<MinecraftInstance, "id" | "last_played" | "created_at">>(
  instances: readonly T[],
  shownId: string | null,
): T[] {
  const when = (i: T) => i.last_played ?? i.created_at;
  return instances
    .filter((i) => i.id !== shownId)
    .sort((a, b) => when(b) - when(a))
    .slice(0, 5);
}

export function memoryLabel(mb: number | null | undefined): string {
  if (!mb) return "Default";
  return mb % 1024 === 0 ? `${mb / 1024} GB` : `${(mb / 1024).toFixed(1)} GB`;
}

export function downloadStrip(task: Pick<DownloadTask, "downloaded_bytes" | "total_bytes" | "speed_bps">) {
  const { downloaded_bytes: done, total_bytes: total, speed_bps: speed } = task;
  const percent = total > 0 ? Math.round((done / total) * 100) : 0;
  return {
    size: total > 0 ? `${formatBytes(done)} / ${formatBytes(total)}` : formatBytes(done),
    speed: speed > 0 ? formatSpeed(speed) : null,
    percent,
    eta: total > 0 ? formatEta(total - done, speed) || null : null,
  };
}
