"use client";
// What a game leaves in an instance: worlds, screenshots and the server list.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { api } from "@/lib/api";
import { invalidate, mutationHook, type Id, type Mutation, type MutationTable } from "./shared";

export const worldKeys = {
  worlds: (id: Id) => ["worlds", id ?? null] as const,
  screenshots: (id: Id) => ["screenshots", id ?? null] as const,
  servers: (id: Id) => ["servers", id ?? null] as const,
  serverPing: (address: string) => ["server-ping", address] as const,
};

export const worldEffects = {
  screenshotsChanged: (qc: QueryClient, id: Id) => invalidate(qc, worldKeys.screenshots(id)),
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

export const worldMutations = {
  // Every delete at once; the list is refreshed whatever the outcome.
  deleteScreenshots: (qc: QueryClient, id: Id): Mutation<string[], { deleted: number; failed: number }> => ({
    mutationFn: (names: string[]) => deleteEach(names, (name) => api.screenshots.delete(id, name)),
    onSettled: () => worldEffects.screenshotsChanged(qc, id),
  }),
} satisfies MutationTable;

export const useScreenshots = (instanceId: Id) =>
  useQuery({
    queryKey: worldKeys.screenshots(instanceId),
    queryFn: () => api.screenshots.list(instanceId),
    enabled: !!instanceId,
  });

export const useDeleteScreenshots = mutationHook(worldMutations.deleteScreenshots);
