"use client";
// The downloads table: listed once on mount, then kept by the progress events, by task id.
import { useMemo, useState } from "react";
import { api, type DownloadStatus, type DownloadTask } from "@/lib/api";
import { useLoadOnce } from "@/lib/use-load-once";
import { useNativeEvent } from "@/lib/use-native-event";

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

export function useDownloads(): { tasks: DownloadTask[]; active: DownloadTask[] } {
  const [table, setTable] = useState<DownloadTable>(() => new Map());
  useNativeEvent<DownloadProgress>("download://progress", (event) => setTable((t) => applyProgress(t, event)));
  useLoadOnce(
    () => api.downloads.list(),
    (list) => setTable(tableFromList(list)),
  );
  return useMemo(() => downloadsView(table), [table]);
}
