"use client";
// What a game leaves in an instance: worlds, screenshots and the server list.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { api, TolvarApiError, type ServerListEntry } from "@/lib/api";
import { invalidate, mutation, mutationHook, STALE_TIMES, type Id, type Mutation, type MutationTable } from "./shared";

export const worldKeys = {
  worlds: (id: Id) => ["worlds", id ?? null] as const,
  screenshots: (id: Id) => ["screenshots", id ?? null] as const,
  servers: (id: Id) => ["servers", id ?? null] as const,
  serverPing: (address: string) => ["server-ping", address] as const,
};

export const worldEffects = {
  screenshotsChanged: (qc: QueryClient, id: Id) => invalidate(qc, worldKeys.screenshots(id)),
  worldsChanged: (qc: QueryClient, id: Id) => invalidate(qc, worldKeys.worlds(id)),
  // Server changes answer the whole new list, which replaces the cached one.
  serversAre: (qc: QueryClient, id: Id, list: ServerListEntry[]) => qc.setQueryData(worldKeys.servers(id), list),
};

// Runs every delete at once and counts the outcomes; the caller refreshes the list whatever happened.
export async function deleteEach(
  names: readonly string[],
  remove: (name: string) => Promise<unknown>,
): Promise<{ deleted: number; failed: number }> {
  const outcomes = await Promise.allSettled(names.map((name) => remove(name)));
  const deleted = outcomes.filter((o) => o.status === "fulfilled").length;
  return { deleted, failed: outcomes.length - deleted };
}

// The entry a row stands for, as the row last saw it.
export interface ServerRef {
  index: number;
  name: string;
  address: string;
}

export const SERVER_GONE = "That server isn't in the list anymore.";

// Where the row's entry sits in `list` now: the running game rewrites servers.dat, so positions move. The row's
// own position wins when it still holds the same name and address; else the first entry that does; else -1.
export function currentServerIndex(list: readonly ServerListEntry[], ref: ServerRef): number {
  const same = (e: ServerListEntry) => e.name === ref.name && e.address === ref.address;
  const atOwn = list.find((e) => e.index === ref.index);
  if (atOwn && same(atOwn)) return atOwn.index;
  return list.find(same)?.index ?? -1;
}

// Re-reads the list and answers the entry's current index; when it is gone the fresh list is cached and the
// change refused.
async function locateServer(qc: QueryClient, id: Id, ref: ServerRef): Promise<number> {
  const list = await api.servers.list(id);
  const index = currentServerIndex(list, ref);
  if (index < 0) {
    worldEffects.serversAre(qc, id, list);
    throw new TolvarApiError(SERVER_GONE, "server entry no longer in the list", false);
  }
  return index;
}

export const worldMutations = {
  // Every delete at once; the list is refreshed whatever the outcome.
  deleteScreenshots: (qc: QueryClient, id: Id): Mutation<string[], { deleted: number; failed: number }> => ({
    mutationFn: (names: string[]) => deleteEach(names, (name) => api.screenshots.delete(id, name)),
    onSettled: () => worldEffects.screenshotsChanged(qc, id),
  }),
  deleteWorld: (qc: QueryClient, id: Id) =>
    mutation(
      (folderName: string) => api.worlds.delete(id, folderName),
      () => worldEffects.worldsChanged(qc, id),
    ),
  backupWorld: (_qc: QueryClient, id: Id) => mutation((folderName: string) => api.worlds.backup(id, folderName)),
  addServer: (qc: QueryClient, id: Id) =>
    mutation(
      (v: { name: string; address: string }) => api.servers.add(id, v.name, v.address),
      (list) => worldEffects.serversAre(qc, id, list),
    ),
  updateServer: (qc: QueryClient, id: Id) =>
    mutation(
      async (v: { entry: ServerRef; name: string; address: string }) =>
        api.servers.update(id, await locateServer(qc, id, v.entry), v.name, v.address),
      (list) => worldEffects.serversAre(qc, id, list),
    ),
  removeServer: (qc: QueryClient, id: Id) =>
    mutation(
      async (entry: ServerRef) => api.servers.remove(id, await locateServer(qc, id, entry)),
      (list) => worldEffects.serversAre(qc, id, list),
    ),
} satisfies MutationTable;

export const useScreenshots = (instanceId: Id) =>
  useQuery({
    queryKey: worldKeys.screenshots(instanceId),
    queryFn: () => api.screenshots.list(instanceId),
    enabled: !!instanceId,
  });

export const useWorlds = (instanceId: Id) =>
  useQuery({ queryKey: worldKeys.worlds(instanceId), queryFn: () => api.worlds.list(instanceId), enabled: !!instanceId });

export const useServers = (instanceId: Id) =>
  useQuery({
    queryKey: worldKeys.servers(instanceId),
    queryFn: () => api.servers.list(instanceId),
    enabled: !!instanceId,
  });

// One cached ping per address, shared by every row and instance that lists it.
export const useServerPing = (address: string) =>
  useQuery({
    queryKey: worldKeys.serverPing(address),
    queryFn: () => api.servers.ping(address),
    enabled: address !== "",
    staleTime: STALE_TIMES["server-ping"],
    retry: false,
  });

export const useDeleteScreenshots = mutationHook(worldMutations.deleteScreenshots);
export const useDeleteWorld = mutationHook(worldMutations.deleteWorld);
export const useBackupWorld = mutationHook(worldMutations.backupWorld);
export const useAddServer = mutationHook(worldMutations.addServer);
export const useUpdateServer = mutationHook(worldMutations.updateServer);
export const useRemoveServer = mutationHook(worldMutations.removeServer);
