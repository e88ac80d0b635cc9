"use client";
// Shared query, mutation and event-table hooks of the pages, over the one query client.
import { useEffect, useMemo, useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { effects } from "./effects";
import { MUTATIONS } from "./mutations";
import { instanceKeys, NETWORK_REFETCH_INTERVAL, queryKeys, STALE_TIMES } from "./keys";
import {
  applyProgress,
  downloadsView,
  gameExited,
  gameStarted,
  runningFromList,
  tableFromList,
  type DownloadProgress,
  type DownloadTable,
  type DownloadTask,
  type RunningGame,
  type RunningTable,
} from "./tables";

export * from "./content-hooks";
export * from "./skin-hooks";

export interface MinecraftProfile {
  id: string;
  name: string;
}
export interface AuthSession {
  session_type: "microsoft" | "offline";
  profile: MinecraftProfile;
}
export interface NetworkStatus {
  state: "online" | "offline" | "connecting" | "limited";
  modrinth_reachable: boolean;
  always_offline: boolean;
}
export interface SystemMemory {
  total_mb: number;
  [key: string]: unknown;
}
export type Settings = Record<string, unknown> & {
  background_disabled?: boolean;
  background_overlay_opacity?: number;
};
export type Instance = Record<string, unknown> & { id: string; name: string; memory_mb: number | null };

// Subscribes to a native event while mounted; an unsubscribe that resolves after unmount still runs.
export function useNativeEvent<T>(name: string, handler: (payload: T) => void): void {
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | undefined;
    getHost()
      .listen<T>(name, (event) => {
        if (live) handler(event.payload);
      })
      .then(
        (u) => {
          if (live) unlisten = u;
          else u();
        },
        () => undefined,
      );
    return () => {
      live = false;
      unlisten?.();
    };
    // The handler is expected to be stable for the component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [name]);
}

export const useInstances = () =>
  useQuery({ queryKey: instanceKeys.all, queryFn: () => api.instances.list<Instance[]>(), staleTime: STALE_TIMES.instances });

export const useInstance = (id: string | null | undefined) =>
  useQuery({
    queryKey: instanceKeys.detail(id),
    queryFn: () => api.instances.get<Instance>(id),
    enabled: !!id,
  });

export const useInstanceValidation = (id: string | null | undefined) =>
  useQuery({
    queryKey: instanceKeys.validation(id),
    queryFn: () => api.instances.validate(id),
    enabled: !!id,
    staleTime: STALE_TIMES["instances/validation"],
  });

export const useInstanceHealth = (id: string | null | undefined) =>
  useQuery({
    queryKey: instanceKeys.health(id),
    queryFn: () => api.launch.checkHealth(id),
    enabled: !!id,
    staleTime: STALE_TIMES["instances/health"],
  });

export const useMinecraftVersions = () =>
  useQuery({
    queryKey: queryKeys.minecraftVersions,
    queryFn: () => api.instances.listMinecraftVersions(),
    staleTime: STALE_TIMES["minecraft-versions"],
  });

export const useInstalledMods = (id: string | null | undefined) =>
  useQuery({ queryKey: queryKeys.installedMods(id), queryFn: () => api.mods.listInstalled(id), enabled: !!id });

export const useSession = () =>
  useQuery({
    queryKey: queryKeys.session,
    queryFn: () => api.auth.getSession<AuthSession | null>(),
    staleTime: STALE_TIMES["auth-session"],
  });

export const useAccounts = () =>
  useQuery({
    queryKey: queryKeys.accounts,
    queryFn: () => api.auth.listAccounts<AuthSession[]>(),
    staleTime: STALE_TIMES["auth-accounts"],
  });

export const useSettings = () =>
  useQuery({ queryKey: queryKeys.settings, queryFn: () => api.settings.get<Settings>(), staleTime: STALE_TIMES.settings });

export const useBackgroundImage = () =>
  useQuery({
    queryKey: queryKeys.backgroundImage,
    queryFn: () => api.background.get<string | null>(),
    staleTime: STALE_TIMES["background-image"],
  });

export const useSystemMemory = () =>
  useQuery({
    queryKey: queryKeys.systemMemory,
    queryFn: () => api.system.getMemory<SystemMemory>(),
    staleTime: Infinity,
  });

export const useGpus = () => useQuery({ queryKey: queryKeys.gpus, queryFn: () => api.system.getGpus(), staleTime: Infinity });

export function useNetworkStatus() {
  const qc = useQueryClient();
  useNativeEvent<NetworkStatus>("network://status", (status) => qc.setQueryData(queryKeys.networkStatus, status));
  return useQuery({
    queryKey: queryKeys.networkStatus,
    queryFn: () => api.network.getStatus<NetworkStatus>(),
    staleTime: STALE_TIMES["network-status"],
    refetchInterval: NETWORK_REFETCH_INTERVAL,
  });
}

export function useSetSessionCache() {
  const qc = useQueryClient();
  return (session: AuthSession | null) => effects.sessionReplaced(qc, session);
}

export function useSyncSettingsCache() {
  const qc = useQueryClient();
  return (settings: Settings) => effects.settingsReplaced(qc, settings);
}

export const useSwitchAccount = () => useMutation(MUTATIONS.switchAccount(useQueryClient()));
export const useSignOut = () => useMutation(MUTATIONS.signOut(useQueryClient()));
export const useRemoveAccount = () => useMutation(MUTATIONS.removeAccount(useQueryClient()));
export const useCreateInstance = () => useMutation(MUTATIONS.createInstance(useQueryClient()));
export const useDeleteInstance = () => useMutation(MUTATIONS.deleteInstance(useQueryClient()));
export const useDuplicateInstance = () => useMutation(MUTATIONS.duplicateInstance(useQueryClient()));
export const useUpdateInstance = () => useMutation(MUTATIONS.updateInstance(useQueryClient()));
export const useSetBackgroundImage = () => useMutation(MUTATIONS.setBackgroundImage(useQueryClient()));
export const useResetBackgroundImage = () => useMutation(MUTATIONS.resetBackgroundImage(useQueryClient()));

export function useDownloads(): { tasks: DownloadTask[]; active: DownloadTask[] } {
  const [table, setTable] = useState<DownloadTable>(() => new Map());
  useNativeEvent<DownloadProgress>("download://progress", (event) => setTable((t) => applyProgress(t, event)));
  useEffect(() => {
    let live = true;
    api.downloads.list<DownloadTask[]>().then(
      (list) => {
        if (live) setTable(tableFromList(list));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return useMemo(() => downloadsView(table), [table]);
}

export function useRunningInstances(): RunningTable {
  const [table, setTable] = useState<RunningTable>(() => new Map());
  useNativeEvent<{ instance_id: string; started_at: number }>("launch://started", (e) =>
    setTable((t) => gameStarted(t, e)),
  );
  useNativeEvent<{ instance_id: string }>("launch://exit", (e) => setTable((t) => gameExited(t, e)));
  useEffect(() => {
    let live = true;
    api.launch.listRunning<RunningGame[]>().then(
      (list) => {
        if (live) setTable(runningFromList(list));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return table;
}
