"use client";
// Query and mutation hooks of skins and capes: the active skin, the saved-skin library and the account's capes.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "@/lib/api";
import { MUTATIONS } from "./mutations";
import { queryKeys, STALE_TIMES } from "./keys";

type Id = string | null | undefined;

export interface SavedSkin {
  id: string;
  data_url: string;
  [key: string]: unknown;
}

export interface SkinLibrary {
  skins: SavedSkin[];
  active_id: string | null;
  [key: string]: unknown;
}

export const useSkin = (profileId: Id) =>
  useQuery({ queryKey: queryKeys.skin(profileId), queryFn: () => api.skins.get(profileId), enabled: !!profileId });

export const useSkinLibrary = (profileId: Id) =>
  useQuery({
    queryKey: queryKeys.skinLibrary(profileId),
    queryFn: () => api.skins.list<SkinLibrary>(profileId),
    enabled: !!profileId,
  });

export const useAccountSkins = (enabled: boolean) =>
  useQuery({
    queryKey: queryKeys.accountSkins,
    queryFn: () => api.skins.listAccountSkins(),
    enabled,
    staleTime: STALE_TIMES["account-skins"],
  });

export const useOwnedCapes = (enabled: boolean) =>
  useQuery({
    queryKey: queryKeys.ownedCapes,
    queryFn: () => api.skins.listCapes(),
    enabled,
    staleTime: STALE_TIMES["owned-capes"],
  });

const qc = useQueryClient;

export const useAddSkin = (profileId: Id) => useMutation(MUTATIONS.addSkin(qc(), profileId));
export const useAddSkinBytes = (profileId: Id) => useMutation(MUTATIONS.addSkinBytes(qc(), profileId));
export const useAddSkinFromUrl = (profileId: Id) => useMutation(MUTATIONS.addSkinFromUrl(qc(), profileId));
export const useImportSkinByUsername = (profileId: Id) =>
  useMutation(MUTATIONS.importSkinByUsername(qc(), profileId));
export const useRenameSkin = (profileId: Id) => useMutation(MUTATIONS.renameSkin(qc(), profileId));
export const useSetSkinFavorite = (profileId: Id) => useMutation(MUTATIONS.setSkinFavorite(qc(), profileId));
export const useDeleteSkin = (profileId: Id) => useMutation(MUTATIONS.deleteSkin(qc(), profileId));
export const useSyncMineSkin = (profileId: Id) => useMutation(MUTATIONS.syncMineSkin(qc(), profileId));
export const useSelectSkin = (profileId: Id) => useMutation(MUTATIONS.selectSkin(qc(), profileId));
export const useClearActiveSkin = (profileId: Id) => useMutation(MUTATIONS.clearActiveSkin(qc(), profileId));
export const useExportSkin = (profileId: Id) => useMutation(MUTATIONS.exportSkin(qc(), profileId));
export const useSetActiveCape = () => useMutation(MUTATIONS.setActiveCape(qc()));
export const useClearActiveCape = () => useMutation(MUTATIONS.clearActiveCape(qc()));
