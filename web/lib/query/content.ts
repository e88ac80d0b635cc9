"use client";
// Content of an instance: installed mods and their updates, the content search, modpacks, collections, mod
// profiles and the resource-pack order.
import { infiniteQueryOptions, useInfiniteQuery, useQuery, type QueryClient } from "@tanstack/react-query";
import { api, type ByteSource } from "@/lib/api";
import { instanceEffects, instanceKeys } from "./instances";
import { invalidate, mutation, mutationHook, STALE_TIMES, type Id, type MutationTable } from "./shared";

export const contentKeys = {
  installedMods: (id: Id) => ["installed-mods", id ?? null] as const,
  modUpdates: (id: Id) => ["mod-updates", id ?? null] as const,
  modpackUpdate: (id: Id) => ["modpack-update", id ?? null] as const,
  modSearch: (filters: unknown) => ["mod-search", filters] as const,
  modProject: (source: string, projectId: string) => ["mod-project", source, projectId] as const,
  collectionPreview: (collection: string) => ["collection-preview", collection] as const,
  modProfiles: (id: Id) => ["mod-profiles", id ?? null] as const,
  resourcepackOrder: (id: Id) => ["resourcepack-order", id ?? null] as const,
};

// The instance's reports that judge its content (the home page's Mods and Performance figures).
const contentReports = (id: Id) => [instanceKeys.validation(id), instanceKeys.health(id)];

export const contentEffects = {
  // New or replaced files: the list, the update check and the reports.
  installed: (qc: QueryClient, id: Id) =>
    invalidate(qc, contentKeys.installedMods(id), contentKeys.modUpdates(id), ...contentReports(id)),
  // A file enabled, disabled or removed: the list and the reports.
  changed: (qc: QueryClient, id: Id) => invalidate(qc, contentKeys.installedMods(id), ...contentReports(id)),
  modpackUpdated: (qc: QueryClient, id: Id) =>
    invalidate(qc, instanceKeys.all, contentKeys.modpackUpdate(id), contentKeys.installedMods(id)),
};

export const contentMutations = {
  updateModpack: (qc: QueryClient, id: Id) =>
    mutation((versionId: string) => api.modpacks.update(id, versionId), () => contentEffects.modpackUpdated(qc, id)),
  installMod: (qc: QueryClient, id: Id) =>
    mutation((request: Record<string, unknown>) => api.mods.install(request), () => contentEffects.installed(qc, id)),
  updateMod: (qc: QueryClient, id: Id) =>
    mutation((modId: string) => api.mods.update(id, modId), () => contentEffects.installed(qc, id)),
  identifyModBytes: (qc: QueryClient, id: Id) =>
    mutation((bytes: ByteSource) => api.mods.identifyBytes(id, bytes), () => contentEffects.installed(qc, id)),
  identifyModFile: (qc: QueryClient, id: Id) =>
    mutation((filePath: string) => api.mods.identifyFile(id, filePath), () => contentEffects.installed(qc, id)),
  scanUntrackedMods: (qc: QueryClient, id: Id) =>
    mutation((_: void) => api.mods.scanUntracked(id), () => contentEffects.installed(qc, id)),
  setModEnabled: (qc: QueryClient, id: Id) =>
    mutation(
      (v: { modId: string; enabled: boolean }) => api.mods.setEnabled(id, v.modId, v.enabled),
      () => contentEffects.changed(qc, id),
    ),
  // Many items turned on or off in one call; the answer holds each change's outcome, in order.
  setModsEnabled: (qc: QueryClient, id: Id) =>
    mutation(
      (changes: { mod_id: string; enabled: boolean }[]) => api.mods.setManyEnabled(id, changes),
      () => contentEffects.changed(qc, id),
    ),
  uninstallMod: (qc: QueryClient, id: Id) =>
    mutation((modId: string) => api.mods.uninstall(id, modId), () => contentEffects.changed(qc, id)),
  installModpack: (qc: QueryClient) =>
    mutation(
      (v: { source: string; projectId: string; versionId: string }) =>
        api.modpacks.install(v.source, v.projectId, v.versionId),
      () => instanceEffects.changed(qc),
    ),
  importCollection: (qc: QueryClient, id: Id) =>
    mutation(
      (v: { collection: string; selectedProjectIds: string[] }) =>
        api.collections.import(id, v.collection, v.selectedProjectIds),
      () => contentEffects.installed(qc, id),
    ),
  createModProfile: (qc: QueryClient, id: Id) =>
    mutation(
      (v: { name: string; modIds: string[] }) => api.modProfiles.create(id, v.name, v.modIds),
      () => invalidate(qc, contentKeys.modProfiles(id)),
    ),
  deleteModProfile: (qc: QueryClient, id: Id) =>
    mutation(
      (profileId: string) => api.modProfiles.delete(id, profileId),
      () => invalidate(qc, contentKeys.modProfiles(id)),
    ),
  applyModProfile: (qc: QueryClient, id: Id) =>
    mutation(
      (v: { profileId: string; enabled: boolean }) => api.modProfiles.apply(id, v.profileId, v.enabled),
      () => contentEffects.changed(qc, id),
    ),
  setResourcepackOrder: (qc: QueryClient, id: Id) =>
    mutation(
      (orderedFiles: string[]) => api.resourcePackOrder.set(id, orderedFiles),
      () => invalidate(qc, contentKeys.resourcepackOrder(id)),
    ),
} satisfies MutationTable;

// The content browser's filter record, sent whole with the page's offset and limit added.
export interface SearchFilters {
  query: string;
  project_type: string;
  loader: string;
  game_version: string;
  categories: string[];
  sort: string;
  source: string;
}

export const SEARCH_PAGE_SIZE = 20;

// The offset of the next search page: the results received so far, while they are fewer than the last
// page's total; undefined when there is no further page.
export function nextSearchOffset(pages: ReadonlyArray<{ hits: readonly unknown[]; total_hits: number }>): number | undefined {
  if (pages.length === 0) return 0;
  // A page without results ends the list even when the total promises more.
  if (pages[pages.length - 1].hits.length === 0) return undefined;
  const received = pages.reduce((n, page) => n + page.hits.length, 0);
  return received < pages[pages.length - 1].total_hits ? received : undefined;
}

export const useInstalledMods = (id: Id) =>
  useQuery({ queryKey: contentKeys.installedMods(id), queryFn: () => api.mods.listInstalled(id), enabled: !!id });

export const useModUpdates = (instanceId: Id, enabled: boolean) =>
  useQuery({
    queryKey: contentKeys.modUpdates(instanceId),
    queryFn: () => api.mods.checkUpdates(instanceId),
    enabled: enabled && !!instanceId,
    staleTime: STALE_TIMES["mod-updates"],
  });

export const useModpackUpdateCheck = (instanceId: Id, enabled: boolean) =>
  useQuery({
    queryKey: contentKeys.modpackUpdate(instanceId),
    queryFn: () => api.modpacks.checkUpdate(instanceId),
    enabled: enabled && !!instanceId,
    staleTime: STALE_TIMES["modpack-update"],
  });

const modSearchQuery = (filters: SearchFilters) =>
  infiniteQueryOptions({
    queryKey: contentKeys.modSearch(filters),
    queryFn: ({ pageParam }) => api.mods.search({ ...filters, offset: pageParam, limit: SEARCH_PAGE_SIZE }),
    initialPageParam: 0,
    getNextPageParam: (_last, pages) => nextSearchOffset(pages),
    staleTime: STALE_TIMES["mod-search"],
  });

export const useInfiniteModSearch = (filters: SearchFilters, enabled: boolean) =>
  useInfiniteQuery({ ...modSearchQuery(filters), enabled });

// The first page of a search, asked for before the page that shows it has rendered; that page's query finds it
// under way (or answered) under the same key.
export const prefetchModSearch = (qc: QueryClient, filters: SearchFilters) =>
  qc.prefetchInfiniteQuery(modSearchQuery(filters));

export const useModProject = (source: string, projectId: string) =>
  useQuery({
    queryKey: contentKeys.modProject(source, projectId),
    queryFn: () => api.mods.getProject(source, projectId),
    enabled: projectId !== "",
  });

export const useModProfiles = (instanceId: Id) =>
  useQuery({
    queryKey: contentKeys.modProfiles(instanceId),
    queryFn: () => api.modProfiles.list(instanceId),
    enabled: !!instanceId,
  });

export const useResourcepackOrder = (instanceId: Id) =>
  useQuery({
    queryKey: contentKeys.resourcepackOrder(instanceId),
    queryFn: () => api.resourcePackOrder.get(instanceId),
    enabled: !!instanceId,
  });

// A failed lookup stays failed for the same text: no retry, and no refetch when it is shown again.
export const useCollectionPreview = (collection: string | null) =>
  useQuery({
    queryKey: contentKeys.collectionPreview(collection ?? ""),
    queryFn: () => api.collections.preview(collection),
    enabled: !!collection && collection.trim() !== "",
    retry: false,
    staleTime: Infinity,
    retryOnMount: false,
  });

export const useUpdateModpack = mutationHook(contentMutations.updateModpack);
export const useInstallMod = mutationHook(contentMutations.installMod);
export const useUpdateMod = mutationHook(contentMutations.updateMod);
export const useIdentifyModBytes = mutationHook(contentMutations.identifyModBytes);
export const useIdentifyModFile = mutationHook(contentMutations.identifyModFile);
export const useScanUntrackedMods = mutationHook(contentMutations.scanUntrackedMods);
export const useSetModEnabled = mutationHook(contentMutations.setModEnabled);
export const useSetModsEnabled = mutationHook(contentMutations.setModsEnabled);
export const useUninstallMod = mutationHook(contentMutations.uninstallMod);
export const useInstallModpack = mutationHook(contentMutations.installModpack);
export const useImportCollection = mutationHook(contentMutations.importCollection);
export const useCreateModProfile = mutationHook(contentMutations.createModProfile);
export const useDeleteModProfile = mutationHook(contentMutations.deleteModProfile);
export const useApplyModProfile = mutationHook(contentMutations.applyModProfile);
export const useSetResourcepackOrder = mutationHook(contentMutations.setResourcepackOrder);
