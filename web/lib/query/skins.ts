"use client";
// Skins and capes: the active skin, the saved-skin library and the account's skins and capes.
import { useEffect } from "react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { api, type ByteSource } from "@/lib/api";
import { useNetworkStatus } from "./network";
import { invalidate, mutation, mutationHook, STALE_TIMES, type Id, type MutationTable } from "./shared";

export const skinKeys = {
  skin: (profileId: Id) => ["skin", profileId ?? null] as const,
  library: (profileId: Id) => ["skin-library", profileId ?? null] as const,
  accountSkins: ["account-skins"] as const,
  ownedCapes: ["owned-capes"] as const,
  playerHead: (path: string) => ["player-head", path] as const,
};

export const skinEffects = {
  libraryChanged: (qc: QueryClient, profileId: Id) => invalidate(qc, skinKeys.library(profileId)),
  activeSkinChanged: (qc: QueryClient, profileId: Id) =>
    invalidate(qc, skinKeys.library(profileId), skinKeys.skin(profileId)),
  capesChanged: (qc: QueryClient) => invalidate(qc, skinKeys.ownedCapes),
};

type NewSkin = { variant: string; name?: string | null };

export const skinMutations = {
  addSkin: (qc: QueryClient, profile: Id) =>
    mutation(
      (v: NewSkin & { filePath: string }) => api.skins.add(profile, v.filePath, v.variant, v.name),
      () => skinEffects.libraryChanged(qc, profile),
    ),
  addSkinBytes: (qc: QueryClient, profile: Id) =>
    mutation(
      (v: NewSkin & { bytes: ByteSource }) => api.skins.addBytes(profile, v.bytes, v.variant, v.name),
      () => skinEffects.libraryChanged(qc, profile),
    ),
  addSkinFromUrl: (qc: QueryClient, profile: Id) =>
    mutation(
      (v: NewSkin & { url: string }) => api.skins.addFromUrl(profile, v.url, v.variant, v.name),
      () => skinEffects.libraryChanged(qc, profile),
    ),
  importSkinByUsername: (qc: QueryClient, profile: Id) =>
    mutation(
      (username: string) => api.skins.importByUsername(profile, username),
      () => skinEffects.libraryChanged(qc, profile),
    ),
  renameSkin: (qc: QueryClient, profile: Id) =>
    mutation(
      (v: { skinId: string; name: string | null }) => api.skins.rename(profile, v.skinId, v.name),
      () => skinEffects.libraryChanged(qc, profile),
    ),
  setSkinFavorite: (qc: QueryClient, profile: Id) =>
    mutation(
      (v: { skinId: string; favorite: boolean }) => api.skins.setFavorite(profile, v.skinId, v.favorite),
      () => skinEffects.libraryChanged(qc, profile),
    ),
  deleteSkin: (qc: QueryClient, profile: Id) =>
    mutation((skinId: string) => api.skins.delete(profile, skinId), () => skinEffects.libraryChanged(qc, profile)),
  syncMineSkin: (qc: QueryClient, profile: Id) =>
    mutation(
      (v: { skinId: string; force: boolean }) => api.skins.syncMineSkin(profile, v.skinId, v.force),
      () => skinEffects.libraryChanged(qc, profile),
    ),
  selectSkin: (qc: QueryClient, profile: Id) =>
    mutation((skinId: string) => api.skins.select(profile, skinId), () => skinEffects.activeSkinChanged(qc, profile)),
  clearActiveSkin: (qc: QueryClient, profile: Id) =>
    mutation((_: void) => api.skins.clearActive(profile), () => skinEffects.activeSkinChanged(qc, profile)),
  exportSkin: (_qc: QueryClient, profile: Id) =>
    mutation((v: { skinId: string; destPath: string }) => api.skins.export(profile, v.skinId, v.destPath)),
  setActiveCape: (qc: QueryClient) =>
    mutation((capeId: string) => api.skins.setActiveCape(capeId), () => skinEffects.capesChanged(qc)),
  clearActiveCape: (qc: QueryClient) =>
    mutation((_: void) => api.skins.clearActiveCape(), () => skinEffects.capesChanged(qc)),
} satisfies MutationTable;

export const useSkin = (profileId: Id) =>
  useQuery({ queryKey: skinKeys.skin(profileId), queryFn: () => api.skins.get(profileId), enabled: !!profileId });

export const useSkinLibrary = (profileId: Id) =>
  useQuery({ queryKey: skinKeys.library(profileId), queryFn: () => api.skins.list(profileId), enabled: !!profileId });

const playerHeadQuery = (path: string) => ({
  queryKey: skinKeys.playerHead(path),
  queryFn: () => api.skins.playerHead(path),
  staleTime: STALE_TIMES["player-head"],
  retry: false,
});

// A picture of the player-head service as a data: address, fetched (and kept for offline use) by the native
// side. A failed one is asked again when the connection comes back.
export function usePlayerHead(path: string | null) {
  const online = useNetworkStatus().data?.modrinth_reachable ?? false;
  const query = useQuery({ ...playerHeadQuery(path ?? ""), enabled: !!path });
  const { isError, refetch } = query;
  useEffect(() => {
    if (online && isError) void refetch();
  }, [online, isError, refetch]);
  return query;
}

// The same picture on demand (shown or not yet), for a flow that needs its bytes.
export function usePlayerHeadLoader(): (path: string) => Promise<string> {
  const qc = useQueryClient();
  return (path) => qc.fetchQuery(playerHeadQuery(path));
}

export const useAccountSkins = (enabled: boolean) =>
  useQuery({
    queryKey: skinKeys.accountSkins,
    queryFn: () => api.skins.listAccountSkins(),
    enabled,
    staleTime: STALE_TIMES["account-skins"],
  });

export const useOwnedCapes = (enabled: boolean) =>
  useQuery({
    queryKey: skinKeys.ownedCapes,
    queryFn: () => api.skins.listCapes(),
    enabled,
    staleTime: STALE_TIMES["owned-capes"],
  });

export const useAddSkin = mutationHook(skinMutations.addSkin);
export const useAddSkinBytes = mutationHook(skinMutations.addSkinBytes);
export const useAddSkinFromUrl = mutationHook(skinMutations.addSkinFromUrl);
export const useImportSkinByUsername = mutationHook(skinMutations.importSkinByUsername);
export const useRenameSkin = mutationHook(skinMutations.renameSkin);
export const useSetSkinFavorite = mutationHook(skinMutations.setSkinFavorite);
export const useDeleteSkin = mutationHook(skinMutations.deleteSkin);
export const useSyncMineSkin = mutationHook(skinMutations.syncMineSkin);
export const useSelectSkin = mutationHook(skinMutations.selectSkin);
export const useClearActiveSkin = mutationHook(skinMutations.clearActiveSkin);
export const useExportSkin = mutationHook(skinMutations.exportSkin);
export const useSetActiveCape = mutationHook(skinMutations.setActiveCape);
export const useClearActiveCape = mutationHook(skinMutations.clearActiveCape);
