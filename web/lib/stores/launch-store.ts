// Launches asked from this page and not yet started: preparing, or failed with the reason. The console shows
// them, since it opens on Play and covers the button. One store per page document.
import { create } from "zustand";

export type LaunchAttempt = { phase: "preparing" } | { phase: "failed"; message: string };

interface LaunchAttemptsState {
  attempts: Readonly<Record<string, LaunchAttempt>>;
  begin(instanceId: string): void;
  fail(instanceId: string, message: string): void;
  // The game started, or the user put the failure away.
  clear(instanceId: string): void;
}

export const useLaunchAttempts = create<LaunchAttemptsState>((set) => ({
  attempts: {},
  begin: (id) => set((s) => ({ attempts: { ...s.attempts, [id]: { phase: "preparing" } } })),
  fail: (id, message) => set((s) => ({ attempts: { ...s.attempts, [id]: { phase: "failed", message } } })),
  clear: (id) =>
    set((s) => {
      if (!(id in s.attempts)) return s;
      const attempts = { ...s.attempts };
      delete attempts[id];
      return { attempts };
    }),
}));

export const launchAttempts = {
  begin: (id: string) => useLaunchAttempts.getState().begin(id),
  fail: (id: string, message: string) => useLaunchAttempts.getState().fail(id, message),
  clear: (id: string) => useLaunchAttempts.getState().clear(id),
};
