// The pages' client store: the selected instance (persisted on its own), the content-browser filters and the
// offline-banner dismissal. One store per page document.
import { create } from "zustand";
import { STORAGE_KEYS } from "../storage-keys";

export interface ModFilters {
  query: string;
  projectType: string;
  loader: string;
  gameVersion: string;
  categories: string[];
  sort: string;
  source: string;
}

export const DEFAULT_MOD_FILTERS: ModFilters = {
  query: "",
  projectType: "mod",
  loader: "all",
  gameVersion: "all",
  categories: [],
  sort: "relevance",
  source: "modrinth",
};

interface AppState {
  selectedInstanceId: string | null;
  setSelectedInstanceId(id: string | null): void;
  modFilters: ModFilters;
  setModFilters(filters: Partial<ModFilters>): void;
  resetModFilters(): void;
  offlineBannerDismissed: boolean;
  dismissOfflineBanner(): void;
}

export const useAppStore = create<AppState>((set) => ({
  selectedInstanceId: null,
  setSelectedInstanceId: (id) => {
    set({ selectedInstanceId: id });
    if (id !== null) {
      try {
        localStorage.setItem(STORAGE_KEYS.selectedInstanceId, id);
      } catch {
        // Storage failures only lose the memory of the choice.
      }
    }
  },
  modFilters: DEFAULT_MOD_FILTERS,
  setModFilters: (filters) => set((s) => ({ modFilters: { ...s.modFilters, ...filters } })),
  resetModFilters: () => set({ modFilters: DEFAULT_MOD_FILTERS }),
  offlineBannerDismissed: false,
  dismissOfflineBanner: () => set({ offlineBannerDismissed: true }),
}));

export function loadPersistedInstanceId(): string | null {
  try {
    return localStorage.getItem(STORAGE_KEYS.selectedInstanceId);
  } catch {
    return null;
  }
}

// The instance a page selects when none is: the one browser storage remembers while it is still listed, else the
// first; none for an empty list.
export function defaultInstanceId(list: readonly { id: string }[]): string | null {
  if (list.length === 0) return null;
  const stored = loadPersistedInstanceId();
  return (stored && list.find((i) => i.id === stored)?.id) || list[0].id;
}
