"use client";
// The downloads table: listed once on mount, then kept by the progress events, by task id. Progress events carry
// no instance, so an event naming a task the table has not seen has the list read again (at most every 500 ms)
// to learn which instance it serves.
import { useEffect, useMemo, useRef, useState } from "react";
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

// A later listing: its records replace theirs by id; tasks it no longer holds stay as the events left them.
export function mergeList(table: DownloadTable, list: readonly DownloadTask[]): DownloadTable {
  const next = new Map(table);
  for (const task of list) next.set(task.id, task);
  return next;
}

export const RELIST_INTERVAL_MS = 500;

// How long to wait before listing again, so that listings start at least the interval apart.
export const relistDelay = (lastListedAt: number, now: number) =>
  Math.max(0, lastListedAt + RELIST_INTERVAL_MS - now);

export function useDownloads(): { tasks: DownloadTask[]; active: DownloadTask[] } {
  const [table, setTable] = useState<DownloadTable>(() => new Map());
  const seen = useRef(new Set<string>());
  const lastListedAt = useRef(-Infinity);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
    };
  }, []);

  const relist = () => {
    timer.current = null;
    lastListedAt.current = Date.now();
    api.downloads.list().then(
      (list) => {
        if (!live.current) return;
        for (const t of list) seen.current.add(t.id);
        setTable((t) => mergeList(t, list));
      },
      () => undefined,
    );
  };

  useNativeEvent<DownloadProgress>("download://progress", (event) => {
    setTable((t) => applyProgress(t, event));
    if (seen.current.has(event.task_id)) return;
    // One listing per new task: a task the list does not hold is not asked about again.
    seen.current.add(event.task_id);
    if (timer.current) return;
    timer.current = setTimeout(relist, relistDelay(lastListedAt.current, Date.now()));
  });
  useLoadOnce(
    () => {
      lastListedAt.current = Date.now();
      return api.downloads.list();
    },
    (list) => {
      for (const t of list) seen.current.add(t.id);
      setTable(tableFromList(list));
    },
  );
  return useMemo(() => downloadsView(table), [table]);
}
