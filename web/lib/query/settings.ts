"use client";
// Settings and the stored background picture.
import { useQuery, type QueryClient } from "@tanstack/react-query";
import { api } from "@/lib/api";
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
