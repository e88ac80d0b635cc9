"use client";
// Query and mutation hooks of game versions, loaders, content, modpacks, screenshots and log sharing.
import { useState } from "react";
import { useInfiniteQuery, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api, TolvarApiError } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { toast } from "@/lib/stores/toast-store";
import { nextSearchOffset, SEARCH_PAGE_SIZE, sharedLogText, type SharedLog } from "./effects";
import { MUTATIONS } from "./mutations";
import { queryKeys, STALE_TIMES } from "./keys";

type Id = string | null | undefined;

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

export interface SearchPage<Hit = Record<string, unknown>> {
  hits: Hit[];
  offset: number;
  limit: number;
  total_hits: number;
}

export const useLoaderVersions = (loader: string, gameVersion: string, enabled: boolean) =>
  useQuery({
    queryKey: queryKeys.loaderVersions(loader, gameVersion),
    queryFn: () => api.instances.listLoaderVersions(loader, gameVersion),
    enabled: enabled && gameVersion !== "",
  });

export const useModpackUpdateCheck = (instanceId: Id, enabled: boolean) =>
  useQuery({
    queryKey: queryKeys.modpackUpdate(instanceId),
    queryFn: () => api.modpacks.checkUpdate(instanceId),
    enabled: enabled && !!instanceId,
    staleTime: STALE_TIMES["modpack-update"],
  });

export const useInfiniteModSearch = (filters: SearchFilters, enabled: boolean) =>
  useInfiniteQuery({
    queryKey: queryKeys.modSearch(filters),
    queryFn: ({ pageParam }) =>
      api.mods.search<SearchPage>({ ...filters, offset: pageParam, limit: SEARCH_PAGE_SIZE }),
    initialPageParam: 0,
    getNextPageParam: (_last, pages) => nextSearchOffset(pages),
    enabled,
    staleTime: STALE_TIMES["mod-search"],
  });

export const useModUpdates = (instanceId: Id, enabled: boolean) =>
  useQuery({
    queryKey: queryKeys.modUpdates(instanceId),
    queryFn: () => api.mods.checkUpdates(instanceId),
    enabled: enabled && !!instanceId,
    staleTime: STALE_TIMES["mod-updates"],
  });

export const useScreenshots = (instanceId: Id) =>
  useQuery({
    queryKey: queryKeys.screenshots(instanceId),
    queryFn: () => api.screenshots.list(instanceId),
    enabled: !!instanceId,
  });

export const useUpdateModpack = (instanceId: Id) => useMutation(MUTATIONS.updateModpack(useQueryClient(), instanceId));
export const useInstallMod = (instanceId: Id) => useMutation(MUTATIONS.installMod(useQueryClient(), instanceId));
export const useUpdateMod = (instanceId: Id) => useMutation(MUTATIONS.updateMod(useQueryClient(), instanceId));
export const useIdentifyModBytes = (instanceId: Id) =>
  useMutation(MUTATIONS.identifyModBytes(useQueryClient(), instanceId));
export const useIdentifyModFile = (instanceId: Id) => useMutation(MUTATIONS.identifyModFile(useQueryClient(), instanceId));
export const useScanUntrackedMods = (instanceId: Id) =>
  useMutation(MUTATIONS.scanUntrackedMods(useQueryClient(), instanceId));
export const useSetModEnabled = (instanceId: Id) => useMutation(MUTATIONS.setModEnabled(useQueryClient(), instanceId));
export const useUninstallMod = (instanceId: Id) => useMutation(MUTATIONS.uninstallMod(useQueryClient(), instanceId));
export const useInstallModpack = () => useMutation(MUTATIONS.installModpack(useQueryClient()));
export const useDeleteScreenshots = (instanceId: Id) =>
  useMutation(MUTATIONS.deleteScreenshots(useQueryClient(), instanceId));

export function useShareLog(instanceId: Id) {
  const [sharing, setSharing] = useState(false);
  const [link, setLink] = useState<string | null>(null);
  const share = async () => {
    setSharing(true);
    try {
      const shared = await api.crash.shareLog<SharedLog>(instanceId);
      const { text, link: next } = sharedLogText(shared);
      setLink(next);
      try {
        await getHost().clipboard.writeText(text);
        toast.success("Log link copied. Paste it in Discord to get help.");
      } catch {
        toast.info(`Log shared: ${next}`);
      }
    } catch (e) {
      toast.error(e instanceof TolvarApiError ? e.message : "Couldn't share the log.");
    } finally {
      setSharing(false);
    }
  };
  return { share, sharing, link };
}
