"use client";
// Settings and the stored background picture.
import { useCallback } from "react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { api, type LauncherSettings, type Settings } from "@/lib/api";
import { invalidate, mutation, mutationHook, STALE_TIMES, type MutationTable } from "./shared";

export const settingsKeys = {
  settings: ["settings"] as const,
  backgroundImage: ["background-image"] as const,
};

export const settingsEffects = {
  backgroundChanged: (qc: QueryClient) => invalidate(qc, settingsKeys.backgroundImage),
};

export const settingsMutations = {
  setBackgroundImage: (qc: QueryClient) =>
    mutation((filePath: string) => api.background.set(filePath), () => settingsEffects.backgroundChanged(qc)),
  resetBackgroundImage: (qc: QueryClient) =>
    mutation((_: void) => api.background.reset(), () => settingsEffects.backgroundChanged(qc)),
} satisfies MutationTable;

export const useSettings = () =>
  useQuery({ queryKey: settingsKeys.settings, queryFn: () => api.settings.get(), staleTime: STALE_TIMES.settings });

export const useBackgroundImage = () =>
  useQuery({
    queryKey: settingsKeys.backgroundImage,
    queryFn: () => api.background.get(),
    staleTime: STALE_TIMES["background-image"],
  });

export const useSetBackgroundImage = mutationHook(settingsMutations.setBackgroundImage);
export const useResetBackgroundImage = mutationHook(settingsMutations.resetBackgroundImage);

// Puts a settings record that a command answered into the shared "settings" query.
export function useSyncSettingsCache(): (settings: LauncherSettings | Settings) => void {
  const qc = useQueryClient();
  return useCallback((settings) => qc.setQueryData(settingsKeys.settings, settings), [qc]);
}

// The settings as the update pages read them.
export const asLauncherSettings = (settings: unknown) => (settings ?? null) as LauncherSettings | null;

// The update mode the scheduler follows: "off" while the launcher is set to stay offline.
export function effectiveUpdateMode(settings: LauncherSettings | null | undefined): string | null {
  if (!settings?.updates) return null;
  return settings.offline_mode === "alwaysoffline" ? "off" : settings.updates.mode;
}
