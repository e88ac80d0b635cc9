// The hook-held tables fed by native events: downloads by task id and running games by instance id.
export type DownloadStatus = "queued" | "downloading" | "paused" | "verifying" | "completed" | "failed" | "cancelled";

export interface DownloadTask {
  id: string;
  name: string;
  instance_id: string | null;
  url: string;
  downloaded_bytes: number;
  total_bytes: number;
  speed_bps: number;
  status: DownloadStatus;
  error: string | null;
}

export interface DownloadProgress {
  task_id: string;
  name: string;
  downloaded_bytes: number;
  total_bytes: number;
  speed_bps: number;
  status: DownloadStatus;
  error: string | null;
}

export type DownloadTable = ReadonlyMap<string, DownloadTask>;

export function tableFromList(list: readonly DownloadTask[]): DownloadTable {
  return new Map(list.map((task) => [task.id, task]));
}

// An event replaces its task's record; only the instance and address survive from what was there.
export function applyProgress(table: DownloadTable, event: DownloadProgress): DownloadTable {
  const previous = table.get(event.task_id);
  const next = new Map(table);
  next.set(event.task_id, {
    id: event.task_id,
    name: event.name,
    instance_id: previous?.instance_id ?? null,
    url: previous?.url ?? "",
    downloaded_bytes: event.downloaded_bytes,
    total_bytes: event.total_bytes,
    speed_bps: event.speed_bps,
    status: event.status,
    error: event.error,
  });
  return next;
}

const ACTIVE: ReadonlySet<string> = new Set(["downloading", "paused", "queued"]);

export function downloadsView(table: DownloadTable): { tasks: DownloadTask[]; active: DownloadTask[] } {
  const tasks = [...table.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return { tasks, active: tasks.filter((t) => ACTIVE.has(t.status)) };
}

export function percentOf(task: Pick<DownloadTask, "downloaded_bytes" | "total_bytes">): number {
  return task.total_bytes > 0 ? Math.round((task.downloaded_bytes / task.total_bytes) * 100) : 0;
}

export interface RunningGame {
  instance_id: string;
  started_at: number;
  pid: number | null;
}

export type RunningTable = ReadonlyMap<string, RunningGame>;

export function runningFromList(list: readonly RunningGame[]): RunningTable {
  return new Map(list.map((r) => [r.instance_id, r]));
}

export function gameStarted(table: RunningTable, event: { instance_id: string; started_at: number }): RunningTable {
  const next = new Map(table);
  next.set(event.instance_id, { instance_id: event.instance_id, started_at: event.started_at, pid: null });
  return next;
}

export function gameExited(table: RunningTable, event: { instance_id: string }): RunningTable {
  if (!table.has(event.instance_id)) return table;
  const next = new Map(table);
  next.delete(event.instance_id);
  return next;
}
