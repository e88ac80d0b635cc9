"use client";
// Instances: the list, one instance with its validation and health, the game and loader versions to build one
// from, and the keys of its version-migration records.
import { queryOptions, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { api, type Instance, type MigrationPlan } from "@/lib/api";
import { useNativeEvent } from "@/lib/use-native-event";
import { invalidate, mutation, mutationHook, STALE_TIMES, type Id, type MutationTable } from "./shared";

// Keys are arrays; invalidation matches by prefix, so `all` reaches every instance key.
export const instanceKeys = {
  all: ["instances"] as const,
  detail: (id: Id) => ["instances", id ?? "none"] as const,
  validation: (id: Id) => ["instances", id ?? "none", "validation"] as const,
  health: (id: Id) => ["instances", id ?? "none", "health"] as const,
};

export const versionKeys = {
  minecraft: ["minecraft-versions"] as const,
  loader: (loader: string, gameVersion: string) => ["loader-versions", loader, gameVersion] as const,
  loaderGames: (loader: string) => ["loader-game-versions", loader] as const,
};

export const migrationKeys = {
  snapshots: (id: Id) => ["evolution-snapshots", id ?? null] as const,
  history: (id: Id) => ["evolution-history", id ?? null] as const,
  interrupted: (id: Id) => ["interrupted-migration", id ?? null] as const,
};

export const instanceEffects = {
  changed: (qc: QueryClient) => invalidate(qc, instanceKeys.all),
  updated: async (qc: QueryClient, returnedId: string) => {
    await invalidate(qc, instanceKeys.all);
    await invalidate(qc, instanceKeys.detail(returnedId));
  },
};

export const instanceMutations = {
  createInstance: (qc: QueryClient) =>
    mutation((request: Record<string, unknown>) => api.instances.create(request), () => instanceEffects.changed(qc)),
  deleteInstance: (qc: QueryClient) =>
    mutation(
      (v: { id: string; deleteFiles: boolean }) => api.instances.delete(v.id, v.deleteFiles),
      () => instanceEffects.changed(qc),
    ),
  duplicateInstance: (qc: QueryClient) =>
    mutation(
      (v: { id: string; newName: string }) => api.instances.duplicate(v.id, v.newName),
      () => instanceEffects.changed(qc),
    ),
  updateInstance: (qc: QueryClient) =>
    mutation(
      (instance: Instance) => api.instances.update(instance),
      (returned) => instanceEffects.updated(qc, returned.id),
    ),
} satisfies MutationTable;

export const instancesQuery = queryOptions({
  queryKey: instanceKeys.all,
  queryFn: () => api.instances.list(),
  staleTime: STALE_TIMES.instances,
});

export const useInstances = () => useQuery(instancesQuery);

export const useInstance = (id: Id) =>
  useQuery({ queryKey: instanceKeys.detail(id), queryFn: () => api.instances.get(id), enabled: !!id });

// Reads one instance now, outside a component's queries (for an event handler); never retried.
export function useReadInstance() {
  const qc = useQueryClient();
  return (id: string) =>
    qc.fetchQuery({ queryKey: instanceKeys.detail(id), queryFn: () => api.instances.get(id), retry: false });
}

// Reads the instance list now, for an event handler (the cached list is replaced by it); never retried.
export function useReadInstances() {
  const qc = useQueryClient();
  return () => qc.fetchQuery({ queryKey: instanceKeys.all, queryFn: () => api.instances.list(), retry: false });
}

export const useInstanceValidation = (id: Id) =>
  useQuery({
    queryKey: instanceKeys.validation(id),
    queryFn: () => api.instances.validate(id),
    enabled: !!id,
    staleTime: STALE_TIMES["instances/validation"],
  });

export const useInstanceHealth = (id: Id) =>
  useQuery({
    queryKey: instanceKeys.health(id),
    queryFn: () => api.launch.checkHealth(id),
    enabled: !!id,
    staleTime: STALE_TIMES["instances/health"],
  });

export const useMinecraftVersions = () =>
  useQuery({
    queryKey: versionKeys.minecraft,
    queryFn: () => api.instances.listMinecraftVersions(),
    staleTime: STALE_TIMES["minecraft-versions"],
  });

export const useLoaderVersions = (loader: string, gameVersion: string, enabled: boolean) =>
  useQuery({
    queryKey: versionKeys.loader(loader, gameVersion),
    queryFn: () => api.instances.listLoaderVersions(loader, gameVersion),
    enabled: enabled && gameVersion !== "",
  });

// The game versions a loader's metadata names; its list for one game version stays what decides.
export const useLoaderGameVersions = (loader: string, enabled: boolean) =>
  useQuery({
    queryKey: versionKeys.loaderGames(loader),
    queryFn: () => api.instances.listLoaderGameVersions(loader),
    enabled,
    staleTime: STALE_TIMES["loader-game-versions"],
  });

export const useCreateInstance = mutationHook(instanceMutations.createInstance);
export const useDeleteInstance = mutationHook(instanceMutations.deleteInstance);
export const useDuplicateInstance = mutationHook(instanceMutations.duplicateInstance);
export const useUpdateInstance = mutationHook(instanceMutations.updateInstance);

// A game's exit adds its playtime and last-played time to the stored instance: the list is read again.
export function useInstancesRefreshOnExit() {
  const qc = useQueryClient();
  useNativeEvent("launch://exit", () => void instanceEffects.changed(qc));
}

// Version changes, snapshots and the recovery of an interrupted migration.
export const migrationEffects = {
  snapshotsChanged: (qc: QueryClient, id: Id) => invalidate(qc, migrationKeys.snapshots(id)),
  restored: (qc: QueryClient) => instanceEffects.changed(qc),
  resolved: async (qc: QueryClient, id: Id, restored: boolean) => {
    await invalidate(qc, migrationKeys.interrupted(id));
    if (restored) await instanceEffects.changed(qc);
  },
};

export const migrationMutations = {
  executeMigration: (qc: QueryClient, id: Id) =>
    mutation((plan: MigrationPlan) => api.evolution.execute(id, plan), () => instanceEffects.changed(qc)),
  createSnapshot: (qc: QueryClient, id: Id) =>
    mutation((_: void) => api.evolution.createSnapshot(id), () => migrationEffects.snapshotsChanged(qc, id)),
  deleteSnapshot: (qc: QueryClient, id: Id) =>
    mutation((snapshotId: string) => api.evolution.deleteSnapshot(id, snapshotId), () => migrationEffects.snapshotsChanged(qc, id)),
  rollbackSnapshot: (qc: QueryClient, id: Id) =>
    mutation((snapshotId: string) => api.evolution.rollback(id, snapshotId), () => migrationEffects.restored(qc)),
  resolveInterrupted: (qc: QueryClient, id: Id) => ({
    mutationFn: (restore: boolean) => api.evolution.resolveInterrupted(id, restore),
    onSuccess: (_: unknown, restore: boolean) => migrationEffects.resolved(qc, id, restore),
  }),
} satisfies MutationTable;

export const useInstanceSnapshots = (id: Id) =>
  useQuery({ queryKey: migrationKeys.snapshots(id), queryFn: () => api.evolution.listSnapshots(id) });

export const useMigrationHistory = (id: Id, enabled: boolean) =>
  useQuery({ queryKey: migrationKeys.history(id), queryFn: () => api.evolution.listHistory(id), enabled });

export const useInterruptedMigration = (id: Id, enabled = true) =>
  useQuery({
    // A check held back names no instance, so held-back checks share one idle cache entry.
    queryKey: migrationKeys.interrupted(enabled ? id : null),
    queryFn: () => api.evolution.checkInterrupted(id),
    enabled: enabled && !!id,
    staleTime: STALE_TIMES["interrupted-migration"],
  });

export const useExecuteMigration = mutationHook(migrationMutations.executeMigration);
export const useCreateSnapshot = mutationHook(migrationMutations.createSnapshot);
export const useDeleteSnapshot = mutationHook(migrationMutations.deleteSnapshot);
export const useRollbackSnapshot = mutationHook(migrationMutations.rollbackSnapshot);
export const useResolveInterrupted = mutationHook(migrationMutations.resolveInterrupted);
