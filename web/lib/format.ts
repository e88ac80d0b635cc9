// Text formatters shared by every page: sizes, speeds, counts, durations and relative times.
const UNITS = ["B", "KB", "MB", "GB"] as const;

export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return unit === 0 ? `${Math.round(value)} B` : `${value.toFixed(1)} ${UNITS[unit]}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

export function formatEta(bytesLeft: number, bytesPerSecond: number): string {
  if (!(bytesLeft > 0) || !(bytesPerSecond > 0)) return "";
  const n = Math.round(bytesLeft / bytesPerSecond);
  if (n < 60) return `${n}s left`;
  const m = Math.round(n / 60);
  if (m < 60) return `${m}m left`;
  return `${Math.round(m / 60)}h left`;
}

export function formatDownloads(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}K`;
  return String(count);
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatElapsed(start: number, now: number): string {
  const total = Math.max(0, Math.floor(now - start));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

export function formatPlaytime(seconds: number): string {
  if (!(seconds >= 60)) return "Never played";
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h >= 1 ? `${h}h ${m}m played` : `${m}m played`;
}

export function timeAgo(unixSeconds: number | null | undefined, nowMs: number = Date.now()): string {
  if (!unixSeconds) return "";
  const diff = Math.max(0, Math.floor(nowMs / 1000 - unixSeconds));
  if (diff < 60) return "just now";
  const minutes = Math.floor(diff / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  // Longer spans count calendar months and years of the local calendar: a world from years back reads
  // "4y ago", not a four-digit number of days.
  const then = new Date(unixSeconds * 1000);
  const now = new Date(nowMs);
  let months = (now.getFullYear() - then.getFullYear()) * 12 + now.getMonth() - then.getMonth();
  const timeOfMonth = (d: Date) => [d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
  const [a, b] = [timeOfMonth(now), timeOfMonth(then)];
  const index = a.findIndex((value, i) => value !== b[i]);
  if (index >= 0 && a[index] < b[index]) months -= 1; // the last month is not complete yet
  if (months < 12) return `${Math.max(1, months)}mo ago`;
  return `${Math.floor(months / 12)}y ago`;
}

// The header's memory figure: the instance's setting over the system total, in gigabytes.
export function formatGigabytes(mb: number): string {
  const gb = mb / 1024;
  return gb >= 10 ? gb.toFixed(0) : gb.toFixed(1);
}

export function memoryFigure(totalMb: number, instanceMemoryMb: number | null | undefined): string {
  const total = `${formatGigabytes(totalMb)}GB`;
  return instanceMemoryMb ? `${formatGigabytes(instanceMemoryMb)}/${total}` : total;
}

export const contentDirByType: Record<string, string> = {
  mod: "mods",
  modpack: "mods",
  resourcepack: "resourcepacks",
  shader: "shaderpacks",
  datapack: "saves",
};

// A skin added from a file is named after it: the file's name without its folder and its ".png"; none when
// nothing is left.
export function skinNameFromFile(path: string): string | null {
  const base = path.split(/[\\/]/).pop() ?? "";
  const name = base.replace(/\.png$/i, "").trim();
  return name === "" ? null : name;
}

// The game's profile names texture pictures by plain-http addresses, which the document policy refuses; the
// texture server answers the same path over https. Only what the page shows is rewritten: the native side
// still fetches the address as named.
export function shownTextureUrl(url: string): string;
export function shownTextureUrl(url: string | null | undefined): string | null;
export function shownTextureUrl(url: string | null | undefined): string | null {
  return url ? url.replace(/^http:\/\//i, "https://") : null;
}
