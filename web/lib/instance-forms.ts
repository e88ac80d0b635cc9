// What the instance dialogs compute from their fields: the loaders offered, the record a settings save sends,
// the memory slider, the download progress of one instance and the sentences built from counts.
import type { DownloadTask, LoaderKind, MinecraftInstance } from "@/lib/api";
import { formatBytes, formatEta, formatSpeed } from "@/lib/format";

export const LOADERS: readonly LoaderKind[] = ["vanilla", "fabric", "quilt", "forge", "neoforge"];

export const LOADER_LABELS: Record<string, string> = {
  vanilla: "Vanilla",
  fabric: "Fabric",
  quilt: "Quilt",
  forge: "Forge",
  neoforge: "NeoForge",
};

export const loaderLabel = (loader: string) => LOADER_LABELS[loader] ?? loader;
export const capitalise = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

// "1 mod" / "2 mods".
export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// The fields the settings dialog edits, as text where the form holds text.
export interface SettingsDraft {
  name: string;
  group: string;
  java_path: string;
  java_args: string;
  memory_mb: number | null;
  window_width: number | null;
  window_height: number | null;
  auto_update_content: boolean;
  notes: string;
  pre_launch_command: string;
  post_exit_command: string;
}

export function draftOf(i: MinecraftInstance): SettingsDraft {
  return {
    name: i.name,
    group: i.group ?? "",
    java_path: i.java_path ?? "",
    java_args: i.java_args ?? "",
    memory_mb: i.memory_mb,
    window_width: i.window_width,
    window_height: i.window_height,
    auto_update_content: i.auto_update_content,
    notes: i.notes ?? "",
    pre_launch_command: i.pre_launch_command ?? "",
    post_exit_command: i.post_exit_command ?? "",
  };
}

const orNull = (s: string) => {
  const t = s.trim();
  return t === "" ? null : t;
};

// The stored values of a draft: names trimmed, blank texts as null.
export function storedValues(d: SettingsDraft): Partial<MinecraftInstance> {
  return {
    name: d.name.trim(),
    group: orNull(d.group),
    java_path: orNull(d.java_path),
    java_args: orNull(d.java_args),
    memory_mb: d.memory_mb,
    window_width: d.window_width,
    window_height: d.window_height,
    auto_update_content: d.auto_update_content,
    notes: orNull(d.notes),
    pre_launch_command: orNull(d.pre_launch_command),
    post_exit_command: orNull(d.post_exit_command),
  };
}

// The record a save sends: the freshly read record with only the fields the user changed in the dialog, so a
// change made elsewhere since the dialog opened (a fix, a pack update, a new icon) is kept.
export function recordToSave(fresh: MinecraftInstance, initial: SettingsDraft, edited: SettingsDraft): MinecraftInstance {
  const before = storedValues(initial) as Record<string, unknown>;
  const after = storedValues(edited) as Record<string, unknown>;
  const next: Record<string, unknown> = { ...fresh };
  for (const key of Object.keys(after)) {
    if (after[key] !== before[key]) next[key] = after[key];
  }
  return next as unknown as MinecraftInstance;
}

export const MEMORY_FALLBACK_TOTAL_MB = 16384;
export const MEMORY_MIN_MB = 512;
export const MEMORY_STEP_MB = 256;

// Where the slider stands: the memory set, else 4096 or the total, whichever is smaller.
export const sliderPosition = (memoryMb: number | null, totalMb: number) =>
  memoryMb ? memoryMb : Math.min(4096, totalMb);

export function memoryLabel(memoryMb: number | null, totalMb: number): string {
  const set = memoryMb ? `${(memoryMb / 1024).toFixed(1)} GB` : "Java default";
  return `${set} / ${Math.round(totalMb / 1024)} GB total`;
}

// A number field's text as a window dimension: empty or not a positive whole number is none.
export function dimensionOf(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? Math.round(n) : null;
}

const ACTIVE = new Set(["downloading", "queued", "paused"]);

export interface InstallProgress {
  status: string;
  percent: number;
  // "<percent>% · <downloaded> / <total> · <speed> · <left>" once a total is known, else null.
  detail: string | null;
  // Still no size known: the bar pulses.
  indeterminate: boolean;
  lines: { id: string; name: string; state: "failed" | "completed" | number }[];
}

const pct = (done: number, total: number) => (total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0);

// The progress of one instance's downloads; other instances' tasks never count.
export function installProgress(tasks: readonly DownloadTask[], instanceId: string, stage: string | null): InstallProgress {
  const own = tasks.filter((t) => t.instance_id === instanceId);
  const active = own.filter((t) => ACTIVE.has(t.status));
  const status =
    active.length > 0 ? "Downloading game files" : own.length > 0 ? "Finishing up..." : (stage ?? "Preparing...");
  const done = own.reduce((n, t) => n + t.downloaded_bytes, 0);
  const total = own.reduce((n, t) => n + t.total_bytes, 0);
  const speed = active.reduce((n, t) => n + t.speed_bps, 0);
  const percent = pct(done, total);
  let detail: string | null = null;
  if (total > 0) {
    detail = `${percent}% · ${formatBytes(done)} / ${formatBytes(total)}`;
    if (speed > 0) detail += ` · ${formatSpeed(speed)}`;
    const left = active.length > 0 ? formatEta(total - done, speed) : "";
    if (left) detail += ` · ${left}`;
  }
  return {
    status,
    percent,
    detail,
    indeterminate: total === 0,
    lines: own.map((t) => ({
      id: t.id,
      name: t.name,
      state:
        t.status === "failed" ? "failed" : t.status === "completed" ? "completed" : pct(t.downloaded_bytes, t.total_bytes),
    })),
  };
}

// The toast after a pack update.
export function packUpdatedText(name: string, versionNumber: string, added: number, updated: number): string {
  const parts = [`Updated ${name} to ${versionNumber}.`];
  if (added > 0) parts.push(`${plural(added, "mod", "mods")} added`);
  if (updated > 0) parts.push(`${plural(updated, "mod", "mods")} updated`);
  return parts.join(" — ");
}

// The install prompt's question.
export function installPromptText(i: Pick<MinecraftInstance, "name" | "minecraft_version" | "loader">): string {
  const loader = i.loader !== "vanilla" ? ` and ${loaderLabel(i.loader)}` : "";
  return `"${i.name}" needs Minecraft ${i.minecraft_version}${loader} downloaded before it can launch. Download it now?`;
}
