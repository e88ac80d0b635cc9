"use client";
// Running games and what follows a crash: the table of running games kept by the launch events, the crash
// analysis with its fixes, and sharing the log.
import { useEffect, useRef, useState } from "react";
import { useQuery, type QueryClient } from "@tanstack/react-query";
import {
  api,
  failureText,
  type FixAction,
  type ModUpdatesApplied,
  type ProcessStats,
  type RunningGame,
  type SharedLog,
} from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { toast } from "@/lib/stores/toast-store";
import { useLoadOnce } from "@/lib/use-load-once";
import { useNativeEvent } from "@/lib/use-native-event";
import { contentKeys } from "./content";
import { instanceKeys } from "./instances";
import { invalidate, mutation, mutationHook, STALE_TIMES, type Id, type MutationTable } from "./shared";

export type RunningTable = ReadonlyMap<string, RunningGame>;

export function runningFromList(list: readonly RunningGame[]): RunningTable {
  return new Map(list.map((r) => [r.instance_id, r]));
}

export function gameStarted(table: RunningTable, event: { instance_id: string; started_at: number }): RunningTable {
  if (table.get(event.instance_id)?.started_at === event.started_at) return table;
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

export type RunningEvent =
  | { kind: "started"; instance_id: string; started_at: number }
  | { kind: "exit"; instance_id: string };

export function applyRunningEvent(table: RunningTable, event: RunningEvent): RunningTable {
  return event.kind === "started" ? gameStarted(table, event) : gameExited(table, event);
}

// The running list answers the table as it was when asked; events that arrived since are newer than it.
export function runningFromAnswer(list: readonly RunningGame[], since: readonly RunningEvent[]): RunningTable {
  return since.reduce(applyRunningEvent, runningFromList(list));
}

export function useRunningInstances(): RunningTable {
  const [table, setTable] = useState<RunningTable>(() => new Map());
  // Events seen while the list is on its way; null once it has answered or failed.
  const since = useRef<RunningEvent[] | null>([]);
  const take = (event: RunningEvent) => {
    since.current?.push(event);
    setTable((t) => applyRunningEvent(t, event));
  };
  useNativeEvent<{ instance_id: string; started_at: number }>("launch://started", (e) =>
    take({ kind: "started", instance_id: e.instance_id, started_at: e.started_at }),
  );
  useNativeEvent<{ instance_id: string }>("launch://exit", (e) => take({ kind: "exit", instance_id: e.instance_id }));
  useLoadOnce(
    () => {
      since.current = [];
      return api.launch.listRunning().then(
        (list) => runningFromAnswer(list, since.current ?? []),
        (err: unknown) => {
          console.warn("The running games were not read:", err);
          throw err;
        },
      ).finally(() => {
        since.current = null;
      });
    },
    setTable,
  );
  return table;
}

export const launchKeys = {
  crashAnalysis: (id: Id) => ["crash-analysis", id ?? null] as const,
};

export const launchMutations = {
  // A fix may change the instance and its content; it answers the sentence to show.
  applyCrashFix: (qc: QueryClient, id: Id) =>
    mutation(
      (action: FixAction) => api.crash.applyFix(id, action),
      () => invalidate(qc, instanceKeys.all, contentKeys.installedMods(id)),
    ),
  // The automatic repair answers the new validation report.
  fixInstance: (qc: QueryClient, id: Id) =>
    mutation(
      () => api.launch.fixInstance(id),
      () => invalidate(qc, instanceKeys.validation(id)),
    ),
  // Content updates before a launch; the installed list changes only when something was updated.
  applyAllModUpdates: (qc: QueryClient, id: Id) =>
    mutation(
      () => api.mods.applyAllUpdates(id) as Promise<ModUpdatesApplied | null>,
      (answer) =>
        answer?.updated?.length ? invalidate(qc, contentKeys.installedMods(id), contentKeys.modUpdates(id)) : undefined,
    ),
} satisfies MutationTable;

// The analysis of the instance's last session: read once while shown, never retried, dropped when closed.
export const useCrashAnalysis = (instanceId: string) =>
  useQuery({
    queryKey: launchKeys.crashAnalysis(instanceId),
    queryFn: () => api.crash.analyze(instanceId),
    retry: false,
    staleTime: STALE_TIMES["crash-analysis"],
    gcTime: 0,
  });

export const useApplyCrashFix = mutationHook(launchMutations.applyCrashFix);
export const useFixInstance = mutationHook(launchMutations.fixInstance);
export const useApplyAllModUpdates = mutationHook(launchMutations.applyAllModUpdates);

export const PROCESS_STATS_INTERVAL_MS = 2000;

// The running game's figures: asked at once and every two seconds while `running`; none otherwise, and none
// when the native side has no figures. Answers that arrive after the game stopped are dropped.
export function useProcessStats(instanceId: string, running: boolean): ProcessStats | null {
  const [stats, setStats] = useState<ProcessStats | null>(null);
  useEffect(() => {
    if (!running) return;
    let live = true;
    const poll = () =>
      api.launch.getProcessStats(instanceId).then(
        (answer) => {
          if (live) setStats(answer ?? null);
        },
        () => undefined,
      );
    poll();
    const timer = setInterval(poll, PROCESS_STATS_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
      setStats(null);
    };
  }, [instanceId, running]);
  return running ? stats : null;
}

// The clipboard text of a shared log (one line per address present) and the link to remember.
export function sharedLogText(shared: SharedLog): { text: string; link: string | null } {
  const lines: string[] = [];
  if (shared.log_url) lines.push(`Log: ${shared.log_url}`);
  if (shared.crash_report_url) lines.push(`Crash report: ${shared.crash_report_url}`);
  return { text: lines.join("\n"), link: shared.log_url || shared.crash_report_url || null };
}

export function useShareLog(instanceId: Id) {
  const [sharing, setSharing] = useState(false);
  const [link, setLink] = useState<string | null>(null);
  const share = async () => {
    setSharing(true);
    try {
      const { text, link: next } = sharedLogText(await api.crash.shareLog(instanceId));
      setLink(next);
      try {
        await getHost().clipboard.writeText(text);
        toast.success("Log link copied. Paste it in Discord to get help.");
      } catch {
        toast.info(`Log shared: ${next}`);
      }
    } catch (e) {
      toast.error(failureText(e, "Couldn't share the log."));
    } finally {
      setSharing(false);
    }
  };
  return { share, sharing, link };
}
