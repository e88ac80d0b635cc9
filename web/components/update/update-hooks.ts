"use client";
// The two hooks the shell runs in every state: the schedule of background update checks and the automatic
// install with its countdown.
import { useEffect, useRef } from "react";
import { getHost } from "@/lib/bridge/host";
import { useDownloads } from "@/lib/query/downloads";
import { useRunningInstances } from "@/lib/query/launch";
import { asLauncherSettings, effectiveUpdateMode, useSettings } from "@/lib/query/settings";
import {
  checkForUpdates,
  installPendingUpdate,
  reportFailedInstall,
  restorePendingUpdate,
  startUpdateSchedule,
  useUpdateStore,
} from "@/lib/stores/update-store";

export const AUTO_INSTALL_DELAY_MS = 15_000;

export function useUpdateScheduler(): void {
  const settings = asLauncherSettings(useSettings().data);
  const mode = effectiveUpdateMode(settings);
  const interval = settings?.updates?.check_interval_minutes ?? 30;
  const channel = settings?.updates?.channel ?? null;
  const previousChannel = useRef<string | null | undefined>(undefined);

  useEffect(() => {
    void restorePendingUpdate();
    void reportFailedInstall();
  }, []);

  useEffect(() => {
    if (!settings) return;
    const channelChanged = previousChannel.current === undefined || previousChannel.current !== channel;
    previousChannel.current = channel;
    return startUpdateSchedule(
      { mode, intervalMinutes: interval, channelChanged },
      {
        check: (options) => checkForUpdates(options),
        lastCheckedAt: () => useUpdateStore.getState().lastCheckedAt,
        now: () => Date.now(),
        onFocus: (handler) => {
          let live = true;
          let unlisten: (() => void) | undefined;
          getHost()
            .window.onFocusChanged((focused) => {
              if (live) handler(focused);
            })
            .then(
              (u) => (live ? (unlisten = u) : u()),
              () => undefined,
            );
          return () => {
            live = false;
            unlisten?.();
          };
        },
      },
    );
    // Rebuilt only when the mode, interval or channel changes (and once the settings are known).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settings !== null, mode, interval, channel]);
}

// Whether a game runs and whether the launcher is busy (a game, or a download in the download manager).
export function useLauncherBusy(): { gameRunning: boolean; busy: boolean } {
  const running = useRunningInstances();
  const { active } = useDownloads();
  const gameRunning = running.size > 0;
  return { gameRunning, busy: gameRunning || active.length > 0 };
}

export function useAutoInstall(): void {
  const mode = effectiveUpdateMode(asLauncherSettings(useSettings().data));
  const { gameRunning, busy } = useLauncherBusy();
  const status = useUpdateStore((s) => s.state.status);
  const installRequested = useUpdateStore((s) => s.installRequested);
  const postponed = useUpdateStore((s) => s.autoInstallPostponed);
  const notesOpen = useUpdateStore((s) => s.notesOpen);
  const autoInstallAt = useUpdateStore((s) => s.autoInstallAt);

  useEffect(() => {
    if (installRequested && status === "ready" && !gameRunning) {
      useUpdateStore.setState({ installRequested: false });
      void installPendingUpdate();
    }
  }, [installRequested, status, gameRunning]);

  const eligible = mode === "automatic" && status === "ready" && !postponed && !busy && !notesOpen;
  useEffect(() => {
    const at = useUpdateStore.getState().autoInstallAt;
    if (eligible && at === null) useUpdateStore.setState({ autoInstallAt: Date.now() + AUTO_INSTALL_DELAY_MS });
    else if (!eligible && at !== null) useUpdateStore.setState({ autoInstallAt: null });
  }, [eligible]);

  useEffect(() => {
    if (autoInstallAt === null) return;
    const timer = setTimeout(() => void installPendingUpdate(), Math.max(0, autoInstallAt - Date.now()));
    return () => clearTimeout(timer);
  }, [autoInstallAt]);
}
