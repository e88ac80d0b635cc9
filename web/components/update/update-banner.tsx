"use client";
// The banner that offers a new (or an older, prepared) version, with its download, countdown and install.
import dynamic from "next/dynamic";
import { useEffect, useState } from "react";
import { Download, X } from "lucide-react";
import { Tooltip } from "@/components/shell/tooltip";
import { Button } from "@/components/ui/controls";
import { asLauncherSettings, useSettings, useSyncSettingsCache } from "@/lib/query/settings";
import {
  cancelPendingUpdate,
  downloadDetail,
  installPendingUpdate,
  skipPendingVersion,
  useUpdateStore,
  type UpdateState,
} from "@/lib/stores/update-store";
import type { UpdateStatus } from "@/lib/api";
import { useLauncherBusy } from "./update-hooks";

// Loaded when first shown, not with the page.
const ReleaseNotesDialog = dynamic(
  () => import("./release-notes-dialog").then((m) => m.ReleaseNotesDialog),
  { ssr: false },
);

const capitalize = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

// Seconds left until `at`, refreshed every 250 ms while a countdown is set.
function useCountdown(at: number | null): number | null {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (at === null) return;
    const tick = () => setNow(Date.now());
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, 250);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [at]);
  return at === null ? null : Math.max(0, Math.ceil((at - now) / 1000));
}

export interface BannerFacts {
  state: UpdateState;
  info: UpdateStatus | null;
  installRequested: boolean;
  countdown: number | null;
  gameRunning: boolean;
  closeHint: boolean;
}

export function bannerVisible(f: Pick<BannerFacts, "state" | "installRequested">, dismissed: boolean): boolean {
  if (dismissed) return false;
  const s = f.state.status;
  return s === "ready" || s === "installing" || s === "available" || (s === "downloading" && f.installRequested);
}

// The banner's sentence, first match wins.
export function bannerText(f: BannerFacts): string {
  const version = "version" in f.state ? f.state.version : "";
  const rollback = Boolean(f.info?.rollback);
  const label = `${rollback ? "older version" : "version"} ${version}`;
  const Label = capitalize(label);
  switch (f.state.status) {
    case "downloading":
      return `Downloading ${label}... ${f.state.progress}% (${downloadDetail(f.state)}) — the launcher restarts when it's done.`;
    case "installing":
      return `Installing ${label}... the launcher will restart.`;
    case "available":
      if (rollback) return `Ready to go back to ${label}.`;
      return `${f.info?.channel === "beta" ? "Beta" : "Version"} ${version} is available.`;
    case "ready":
      if (f.gameRunning) return `${Label} is ready — it installs once you close your game.`;
      if (f.countdown !== null) return `Updating to ${label} in ${f.countdown}s...`;
      return `${Label} is ready to install.`;
    default:
      return "";
  }
}

export function UpdateBanner() {
  const state = useUpdateStore((s) => s.state);
  const info = useUpdateStore((s) => s.info);
  const installRequested = useUpdateStore((s) => s.installRequested);
  const dismissed = useUpdateStore((s) => s.bannerDismissed);
  const notesOpen = useUpdateStore((s) => s.notesOpen);
  const autoInstallAt = useUpdateStore((s) => s.autoInstallAt);
  const dismissBanner = useUpdateStore((s) => s.dismissBanner);
  const countdown = useCountdown(autoInstallAt);
  const { gameRunning } = useLauncherBusy();
  const settings = asLauncherSettings(useSettings().data);
  const syncSettings = useSyncSettingsCache();
  const closeHint = settings?.updates?.install_on_close ?? true;

  const notes =
    notesOpen && info ? (
      <ReleaseNotesDialog
        title={`What's new in ${info.version}`}
        entries={[{ version: info.version, notes: info.notes ?? "", pub_date: info.pub_date }]}
        onClose={() => useUpdateStore.setState({ notesOpen: false })}
      />
    ) : null;

  if (!bannerVisible({ state, installRequested }, dismissed)) return notes;

  const facts = { state, info, installRequested, countdown, gameRunning, closeHint };
  const status = state.status;
  const rollback = Boolean(info?.rollback);
  const counting = status === "ready" && countdown !== null;
  const busyInstall = status === "installing" || status === "downloading";
  const mainLabel = counting
    ? "Update now"
    : rollback
      ? "Install"
      : status === "available"
        ? "Download & install"
        : "Restart to update";

  const skip = async () => {
    try {
      const saved = await skipPendingVersion();
      if (saved) syncSettings(saved);
    } catch {
      // Skipping is best effort; the offer stays.
    }
  };

  return (
    <>
      <div
        role="status"
        data-testid="update-banner"
        className="relative z-20 mx-6 mt-3 flex items-center gap-3 rounded-xl border border-accent/30 bg-accent/10 px-4 py-2 text-sm"
      >
        <Download size={16} className="shrink-0 text-accent" />
        <p className="min-w-0 flex-1">
          <span>{bannerText(facts)}</span>
          {!busyInstall && !rollback && (
            <>
              {" "}
              <button
                type="button"
                className="font-semibold text-accent underline-offset-2 hover:underline"
                onClick={() => useUpdateStore.setState({ notesOpen: true })}
              >
                What&apos;s new
              </button>
            </>
          )}
          {status === "ready" && !gameRunning && closeHint && (
            <span className="text-muted"> · Or just close the launcher to update.</span>
          )}
        </p>
        <div className="flex shrink-0 items-center gap-2">
          <Button
            size="sm"
            disabled={gameRunning || status === "installing" || status === "downloading"}
            onClick={() => void installPendingUpdate()}
          >
            {mainLabel}
          </Button>
          {!busyInstall && !rollback && !counting && (
            <Tooltip label="Don't offer this version again. A newer one will be offered as usual." side="bottom">
              <Button size="sm" variant="ghost" onClick={() => void skip()}>
                Skip version
              </Button>
            </Tooltip>
          )}
          {!busyInstall &&
            (rollback ? (
              <Button size="sm" variant="ghost" onClick={() => void cancelPendingUpdate().catch(() => undefined)}>
                Cancel
              </Button>
            ) : counting ? (
              <Button size="sm" variant="ghost" onClick={dismissBanner}>
                Later
              </Button>
            ) : (
              <button
                type="button"
                aria-label="Dismiss"
                onClick={dismissBanner}
                className="rounded-lg p-1 text-muted hover:text-foreground"
              >
                <X size={16} />
              </button>
            ))}
        </div>
      </div>
      {notes}
    </>
  );
}
