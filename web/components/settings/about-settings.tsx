"use client";
// About: the running version, the update status with its actions, release history, going back to an earlier
// version, the update preferences and the credits.
import { useEffect, useRef, useState } from "react";
import { Check, Loader2 } from "lucide-react";
import { ReleaseNotesDialog } from "@/components/update/release-notes-dialog";
import { PreviousVersionsDialog } from "@/components/update/previous-versions-dialog";
import { Button, Switch } from "@/components/ui/controls";
import { api, type LauncherSettings, type ReleaseNote, type UpdatePreferences } from "@/lib/api";
import { cn } from "@/lib/cn";
import { useRunningInstances } from "@/lib/query/launch";
import { asLauncherSettings, useSettings } from "@/lib/query/settings";
import { errorText } from "@/lib/stores/update-store";
import {
  checkForUpdates,
  downloadDetail,
  installPendingUpdate,
  useUpdateStore,
  type UpdateStore,
} from "@/lib/stores/update-store";
import { useAppVersion } from "@/lib/use-app-facts";
import { ChoiceButtons, SettingRow, SettingsGroup, useSettingsPage } from "./settings-parts";

export const UPDATE_MODES = [
  {
    id: "automatic",
    label: "Automatic",
    description:
      "New versions download in the background and install after a 15-second countdown whenever no game or download is running.",
  },
  {
    id: "ask",
    label: "Download, ask to install",
    description: "New versions download in the background, then wait for you to click Restart to update.",
  },
  {
    id: "notify",
    label: "Only notify me",
    description: "You're told when a new version is out; nothing downloads until you choose Download & install.",
  },
  {
    id: "off",
    label: "Off",
    description: "No automatic checks. Use Check for updates above to look for a new version yourself.",
  },
] as const;

export const CHECK_INTERVALS = [
  { minutes: 30, label: "Every 30 minutes" },
  { minutes: 60, label: "Every hour" },
  { minutes: 360, label: "Every 6 hours" },
  { minutes: 1440, label: "Once a day" },
  { minutes: 0, label: "Only when the launcher starts" },
] as const;

const CHANNELS = [
  { id: "stable", label: "Stable" },
  { id: "beta", label: "Beta" },
] as const;

export function formatLastChecked(at: number, now: number = Date.now()): string {
  const m = Math.floor((now - at) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h} h ago`;
  return new Date(at).toLocaleString();
}

const capitalize = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function targetPhrase(store: Pick<UpdateStore, "state" | "info">): string {
  const version = "version" in store.state ? store.state.version : "";
  return `${store.info?.rollback ? "older version" : "version"} ${version}`;
}

function useTick(ms: number): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), ms);
    return () => clearInterval(timer);
  }, [ms]);
}

export function AboutUpdatePanel() {
  const version = useAppVersion();
  const { saveSettings } = useSettingsPage();
  const shared = asLauncherSettings(useSettings().data);
  const state = useUpdateStore((s) => s.state);
  const info = useUpdateStore((s) => s.info);
  const lastCheckedAt = useUpdateStore((s) => s.lastCheckedAt);
  const gameRunning = useRunningInstances().size > 0;
  const [releases, setReleases] = useState<ReleaseNote[] | null>(null);
  const [historyError, setHistoryError] = useState<string | null>(null);
  const [previousOpen, setPreviousOpen] = useState(false);
  useTick(30_000);

  const target = targetPhrase({ state, info });
  const Target = capitalize(target);
  const skipped = shared?.updates?.skipped_version ?? null;

  const openHistory = async () => {
    setHistoryError(null);
    try {
      const list = await api.updates.releaseNotes();
      setReleases(list.length > 0 ? list : [{ version: version ?? "", notes: "No releases published yet.", pub_date: null }]);
    } catch (reason) {
      setHistoryError(errorText(reason, "Couldn't load the release history."));
    }
  };

  const undoSkip = async () => {
    if (!shared?.updates) return;
    try {
      const reply = await api.settings.setUpdatePreferences({ ...shared.updates, skipped_version: null });
      saveSettings(reply as unknown as LauncherSettings);
    } catch {
      // Nothing changes on the page.
    }
  };

  let block;
  switch (state.status) {
    case "idle":
    case "up-to-date":
      block = (
        <div className="flex items-center justify-between gap-3">
          <div className="flex items-center gap-3">
            <Button size="sm" onClick={() => void checkForUpdates()}>
              Check for updates
            </Button>
            {state.status === "up-to-date" && (
              <span className="flex items-center gap-1.5 text-sm text-success">
                <Check size={14} />
                You&apos;re on the latest version.
              </span>
            )}
          </div>
          {lastCheckedAt !== null && (
            <span data-testid="last-checked" className="text-xs text-muted">
              Last checked {formatLastChecked(lastCheckedAt)}
            </span>
          )}
        </div>
      );
      break;
    case "available":
      block = (
        <div className="flex items-center justify-between gap-3">
          <span className="text-sm">{info?.rollback ? `Ready to go back to ${target}.` : `${Target} is available.`}</span>
          <Button size="sm" disabled={gameRunning} onClick={() => void installPendingUpdate()}>
            {info?.rollback ? "Install" : "Download & install"}
          </Button>
        </div>
      );
      break;
    case "checking":
      block = (
        <span className="flex items-center gap-2 text-sm text-muted">
          <Loader2 size={14} className="animate-spin" />
          Checking for updates...
        </span>
      );
      break;
    case "downloading":
      block = (
        <div>
          <div className="flex items-center justify-between gap-3 text-sm">
            <span>Downloading {target}...</span>
            <span className="text-xs text-muted">{downloadDetail(state)}</span>
          </div>
          <div className="mt-2 h-2 overflow-hidden rounded-full bg-white/10">
            <div className="h-full rounded-full bg-accent" style={{ width: `${state.progress}%` }} />
          </div>
        </div>
      );
      break;
    case "ready":
    case "installing":
      block = (
        <div className="flex items-center justify-between gap-3">
          <span className="text-sm">
            {state.status === "installing"
              ? `Installing ${target}...`
              : gameRunning
                ? `${Target} is ready — close your running game to update.`
                : `${Target} is downloaded and ready.`}
          </span>
          <Button
            size="sm"
            disabled={gameRunning || state.status === "installing"}
            onClick={() => void installPendingUpdate()}
          >
            Restart to update
          </Button>
        </div>
      );
      break;
    case "error":
      block = (
        <div className="flex items-center justify-between gap-3">
          <span className="text-sm text-danger">{state.message}</span>
          <Button size="sm" variant="ghost" onClick={() => void checkForUpdates()}>
            Retry
          </Button>
        </div>
      );
      break;
  }

  return (
    <div className="glass-panel rounded-2xl p-5" data-testid="about-update-panel">
      <div className="flex items-center gap-2">
        <h3 className="text-base font-bold">
          {version ? `You're running Tolvar Launcher ${version}.` : "Tolvar Launcher"}
        </h3>
        {shared?.updates?.channel === "beta" && (
          <span className="rounded-full bg-accent/20 px-2 py-0.5 text-[10px] font-semibold text-accent">Beta channel</span>
        )}
      </div>
      <div className="mt-4" data-testid="update-status">
        {block}
      </div>
      {skipped && (
        <p className="mt-3 text-sm text-muted">
          Version {skipped} is skipped.{" "}
          <button type="button" className="font-semibold text-accent hover:underline" onClick={() => void undoSkip()}>
            Undo
          </button>
        </p>
      )}
      <div className="mt-4 flex flex-wrap items-center gap-2 border-t border-border pt-4">
        <Button size="sm" variant="ghost" onClick={() => void openHistory()}>
          Release history
        </Button>
        <Button size="sm" variant="ghost" disabled={gameRunning} onClick={() => setPreviousOpen(true)}>
          Previous versions
        </Button>
        {historyError && <span className="text-sm text-danger">{historyError}</span>}
      </div>
      {releases && <ReleaseNotesDialog title="Release history" entries={releases} onClose={() => setReleases(null)} />}
      {previousOpen && <PreviousVersionsDialog current={version} onClose={() => setPreviousOpen(false)} />}
    </div>
  );
}

function UpdatePreferenceRows() {
  const { settings, saveSettings, flashStatus } = useSettingsPage();
  const latest = useRef<LauncherSettings | null>(settings);
  const chain = useRef<Promise<void>>(Promise.resolve());
  useEffect(() => {
    latest.current = settings;
  }, [settings]);

  // Changes run one after another, each built from the latest settings reply.
  const change = <K extends keyof UpdatePreferences>(key: K, value: UpdatePreferences[K]) => {
    if (!latest.current) return;
    chain.current = chain.current.then(async () => {
      const base = latest.current?.updates;
      if (!base) return;
      try {
        const reply = (await api.settings.setUpdatePreferences({ ...base, [key]: value })) as unknown as LauncherSettings;
        latest.current = reply;
        saveSettings(reply);
        flashStatus("Saved");
      } catch {
        // Nothing changes on the page.
      }
    });
  };

  if (!settings) return null;
  const u = settings.updates;
  const offline = settings.offline_mode === "alwaysoffline";
  const custom = !CHECK_INTERVALS.some((i) => i.minutes === u.check_interval_minutes);
  return (
    <SettingsGroup>
      <SettingRow
        stack
        label="Automatic updates"
        description={UPDATE_MODES.find((m) => m.id === u.mode)?.description}
      >
        <ChoiceButtons label="Automatic updates" options={UPDATE_MODES} value={u.mode} onChoose={(m) => change("mode", m)} />
      </SettingRow>
      <SettingRow
        label="Update channel"
        description={
          u.channel === "beta"
            ? "You get pre-releases as well as stable releases, whichever is newer. Betas are less tested. Switching back to Stable keeps your current version until a newer stable release is out."
            : "Only tested, stable releases."
        }
      >
        <ChoiceButtons label="Update channel" options={CHANNELS} value={u.channel} onChoose={(c) => change("channel", c)} />
      </SettingRow>
      <SettingRow
        label="Check for updates"
        labelId="check-interval-label"
        dimmed={u.mode === "off"}
        description={
          offline
            ? "Paused while Offline mode is set to Always Offline."
            : "How often to look for a new version while the launcher is open."
        }
      >
        <select
          aria-labelledby="check-interval-label"
          disabled={u.mode === "off"}
          value={u.check_interval_minutes}
          onChange={(e) => change("check_interval_minutes", Number(e.target.value))}
          className={cn("h-10 rounded-xl border border-border bg-surface px-3 text-sm")}
        >
          {CHECK_INTERVALS.map((i) => (
            <option key={i.minutes} value={i.minutes}>
              {i.label}
            </option>
          ))}
          {custom && (
            <option value={u.check_interval_minutes}>Every {u.check_interval_minutes} minutes</option>
          )}
        </select>
      </SettingRow>
      <SettingRow
        label="Install updates when closing the launcher"
        description="A downloaded update installs as you close the launcher, so the next start is already on the new version. Never while a game is running."
      >
        <Switch
          label="Install updates when closing the launcher"
          checked={u.install_on_close}
          onChange={(v) => change("install_on_close", v)}
        />
      </SettingRow>
      <SettingRow
        label={<>Show &quot;What&apos;s new&quot; after updating</>}
        description="Opens the release notes on the first start after an update."
      >
        <Switch label={'Show "What\'s new" after updating'} checked={u.show_whats_new} onChange={(v) => change("show_whats_new", v)} />
      </SettingRow>
    </SettingsGroup>
  );
}

function Credits() {
  return (
    <div className="glass-panel rounded-2xl p-5">
      <h3 className="text-base font-bold">Credits</h3>
      <p className="mt-2 text-sm text-muted">Tolvar Launcher is made by the Tolvar Launcher team.</p>
      <dl className="mt-3 flex justify-between text-sm">
        <dt className="text-muted">Developed by</dt>
        <dd className="font-semibold">The Tolvar Launcher team</dd>
      </dl>
    </div>
  );
}

export function AboutSettings() {
  return (
    <>
      <AboutUpdatePanel />
      <UpdatePreferenceRows />
      <Credits />
    </>
  );
}
