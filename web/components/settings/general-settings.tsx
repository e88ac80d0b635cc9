"use client";
// General: offline mode, dependency installs, assets, Discord activity and the CurseForge API key.
import { useState } from "react";
import { Button, Switch } from "@/components/ui/controls";
import { api, type LauncherSettings } from "@/lib/api";
import { ChoiceButtons, SettingRow, SettingsGroup, useSettingsPage } from "./settings-parts";

const OFFLINE_MODES = [
  { id: "automatic", label: "Automatic" },
  { id: "alwaysoffline", label: "Always Offline" },
] as const;

const JOIN_MODES = [
  { id: "ask", label: "Ask to Join (friends)" },
  { id: "button", label: "Join server button (anyone)" },
] as const;

// Runs a setter; its answer replaces the page copy and shows "Saved". A failure changes nothing.
export function useSetter() {
  const { saveSettings, flashStatus } = useSettingsPage();
  return async (call: () => Promise<unknown>, chip = true) => {
    try {
      saveSettings((await call()) as LauncherSettings);
      if (chip) flashStatus("Saved");
    } catch {
      // The control keeps showing the stored value.
    }
  };
}

function CurseForgeKeyRow({ saved }: { saved: boolean }) {
  const [key, setKey] = useState("");
  const run = useSetter();
  const save = async (value: string | null) => {
    await run(() => api.settings.setCurseForgeApiKey(value));
    setKey("");
  };
  return (
    <SettingRow
      stack
      label={<label htmlFor="curseforge-api-key">CurseForge API key</label>}
      description={
        saved
          ? "A key is saved. Enter a new one to replace it, or save an empty field to remove it."
          : "Needed to search and install from CurseForge. Stored on this computer only."
      }
    >
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void save(key.trim() === "" ? null : key.trim());
        }}
      >
        <input
          id="curseforge-api-key"
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={key}
          placeholder={saved ? "••••••••" : "Paste your key"}
          onChange={(e) => setKey(e.target.value)}
          className="h-10 min-w-0 flex-1 rounded-xl border border-border bg-white/5 px-3 text-sm outline-none focus:border-accent"
        />
        <Button type="submit" variant="ghost">
          Save key
        </Button>
      </form>
    </SettingRow>
  );
}

export function GeneralSettings() {
  const { settings } = useSettingsPage();
  const run = useSetter();
  if (!settings) return null;
  const rpc = settings.discord_rpc_enabled;
  return (
    <SettingsGroup>
      <SettingRow
        stack
        label="Offline mode"
        description="Always Offline disables Modrinth browsing and automatic update checks, and skips unnecessary network requests entirely. Local Minecraft launching and mod management still work."
      >
        <ChoiceButtons
          label="Offline mode"
          options={OFFLINE_MODES}
          value={settings.offline_mode}
          onChoose={(preference) => void run(() => api.settings.setOfflineMode(preference))}
        />
      </SettingRow>
      <SettingRow label="Automatically install required dependencies">
        <Switch
          label="Automatically install required dependencies"
          checked={settings.auto_install_required_dependencies}
          onChange={(enabled) => void run(() => api.settings.setAutoInstallDependencies(enabled))}
        />
      </SettingRow>
      <SettingRow
        label="Download music & languages before first launch"
        description="Off: a new version is playable as soon as its essential files are in, and music, music discs and other languages (about 80% of the download) finish in the background. Music downloaded that way plays from the next launch."
      >
        <Switch
          label="Download music & languages before first launch"
          checked={settings.full_assets_before_launch}
          onChange={(enabled) => void run(() => api.settings.setFullAssetsBeforeLaunch(enabled))}
        />
      </SettingRow>
      <SettingRow
        label="Show activity on Discord"
        description="Shows what you're playing (main menu, singleplayer, or the server with its address and player count) on your Discord profile, with your player head. LAN and private server addresses are never shown."
      >
        <Switch
          label="Show activity on Discord"
          checked={rpc}
          onChange={(enabled) => void run(() => api.settings.setDiscordRpcEnabled(enabled))}
        />
      </SettingRow>
      <SettingRow
        stack
        dimmed={!rpc}
        label="Let others join you from Discord"
        description={
          settings.discord_join_mode === "ask"
            ? "Friends click Ask to Join on your status; you accept or decline in the launcher, and they join the same server."
            : "Your status shows a Join server button that anyone can click to open the server in Tolvar Launcher. Discord shows either this or Ask to Join, not both."
        }
      >
        <ChoiceButtons
          label="Let others join you from Discord"
          options={JOIN_MODES}
          value={settings.discord_join_mode}
          disabled={!rpc}
          onChoose={(mode) => void run(() => api.settings.setDiscordJoinMode(mode))}
        />
      </SettingRow>
      <CurseForgeKeyRow saved={Boolean(settings.curseforge_api_key)} />
    </SettingsGroup>
  );
}
