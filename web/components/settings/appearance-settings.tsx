"use client";
// Appearance: signature themes, palettes, effects, font, accent colour and the background picture.
import { useEffect, useRef, useState } from "react";
import { EffectGradients } from "@/components/effects/glyphs";
import { ThemePreview } from "@/components/effects/theme-preview";
import { Button, Switch } from "@/components/ui/controls";
import { api, failureText, type LauncherSettings } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import {
  useBackgroundImage,
  useResetBackgroundImage,
  useSetBackgroundImage,
  useSyncSettingsCache,
} from "@/lib/query/settings";
import {
  ACCENT_COLORS,
  FONT_PRESETS,
  SIGNATURE_THEMES,
  THEME_PRESETS,
  applyAccentColor,
  applyFontPreset,
  applyThemePreset,
  loadPersistedAccentColor,
  loadPersistedFontPreset,
  loadPersistedThemePreset,
  loadThemeEffectsEnabled,
  savePersistedAccentColor,
  savePersistedFontPreset,
  savePersistedThemePreset,
  setThemeEffectsEnabled,
  signatureTheme,
} from "@/lib/theme";
import { useSetter } from "./general-settings";
import { SettingRow, SettingsGroup, useSettingsPage } from "./settings-parts";

export const OVERLAY_SEND_INTERVAL_MS = 150;

// Sends the latest slider value, one call at a time. While the pointer holds the slider nothing is sent; otherwise
// (keys, assistive tools) at most once per 150 ms, a newer value replacing a waiting one. `flush` (the drag or key
// ended) sends the waiting value without the pause.
export function createLatestSender(
  send: (value: number) => Promise<void>,
  now: () => number = Date.now,
): { push(value: number): void; hold(): void; flush(): void; pending(): boolean; dispose(): void } {
  let waiting: number | null = null;
  let lastSent: number | null = null;
  let lastAt = -Infinity;
  let running = false;
  let flushing = false;
  let holding = false;
  let disposed = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const pump = () => {
    if (running || waiting === null) return;
    if (waiting === lastSent) {
      waiting = null;
      flushing = false;
      return;
    }
    if (holding && !flushing) return;
    const wait = lastAt + OVERLAY_SEND_INTERVAL_MS - now();
    if (wait > 0 && !flushing) {
      if (disposed) return;
      timer ??= setTimeout(() => {
        timer = null;
        pump();
      }, wait);
      return;
    }
    if (timer !== null) clearTimeout(timer);
    timer = null;
    flushing = false;
    const value = waiting;
    waiting = null;
    lastSent = value;
    lastAt = now();
    running = true;
    const done = () => {
      running = false;
      pump();
    };
    send(value).then(done, done);
  };
  return {
    push(value) {
      waiting = value;
      pump();
    },
    hold() {
      holding = true;
    },
    flush() {
      holding = false;
      flushing = waiting !== null;
      pump();
    },
    pending: () => waiting !== null,
    // Ends like a flush (a waiting value is still sent), then starts no more timers.
    dispose() {
      holding = false;
      flushing = waiting !== null;
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pump();
    },
  };
}

function OverlaySlider({ stored }: { stored: number }) {
  const { settings, saveSettings } = useSettingsPage();
  const sync = useSyncSettingsCache();
  const [local, setLocal] = useState<number | null>(null);
  const sender = useRef<ReturnType<typeof createLatestSender> | null>(null);
  // The page's copy, for putting the shell's tint back when a call fails.
  const copy = useRef(settings);
  useEffect(() => {
    copy.current = settings;
  }, [settings]);

  useEffect(() => {
    const s = createLatestSender(async (opacity) => {
      try {
        saveSettings((await api.settings.setBackgroundOverlayOpacity(opacity)) as unknown as LauncherSettings);
      } catch {
        // The stored value stays.
        if (!s.pending() && copy.current) sync(copy.current);
      }
      if (!s.pending()) setLocal(null);
    });
    sender.current = s;
    return () => s.dispose();
  }, [saveSettings, sync]);

  // Releasing the pointer anywhere ends a drag.
  const hold = () => {
    sender.current?.hold();
    const release = () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      sender.current?.flush();
    };
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
  };

  const shown = local ?? stored;
  return (
    <div className="flex items-center gap-4">
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={shown}
        aria-labelledby="overlay-strength-label"
        onChange={(e) => {
          const value = Number(e.target.value);
          setLocal(value);
          // The shell's tint follows at once; the value is stored when the drag or key ends.
          if (copy.current) sync({ ...copy.current, background_overlay_opacity: value });
          sender.current?.push(value);
        }}
        onPointerDown={hold}
        onKeyUp={() => sender.current?.flush()}
        onBlur={() => sender.current?.flush()}
        className="flex-1 accent-[var(--color-accent)]"
      />
      <span data-testid="overlay-value" className="w-12 text-right text-sm font-semibold tabular-nums">
        {shown}%
      </span>
    </div>
  );
}

function BackgroundPanel() {
  const { settings, flashStatus } = useSettingsPage();
  const run = useSetter();
  const image = useBackgroundImage();
  const setImage = useSetBackgroundImage();
  const resetImage = useResetBackgroundImage();
  if (!settings) return null;

  const change = async () => {
    let path: string | null;
    try {
      path = await getHost().dialog.open({ filters: [{ name: "Image", extensions: ["png", "jpg", "jpeg"] }] });
    } catch {
      return;
    }
    if (!path) return;
    setImage.mutate(path, {
      onSuccess: () => flashStatus("Saved"),
      onError: (e) => flashStatus(failureText(e, "Couldn't use that image.")),
    });
  };

  return (
    <SettingsGroup>
      <SettingRow label="Show background image">
        <Switch
          label="Show background image"
          checked={!settings.background_disabled}
          onChange={(enabled) => void run(() => api.settings.setBackgroundEnabled(enabled), false)}
        />
      </SettingRow>
      <SettingRow
        stack
        label="Overlay strength"
        labelId="overlay-strength-label"
        description="Darkens the background so page content stays readable."
      >
        <OverlaySlider stored={settings.background_overlay_opacity} />
      </SettingRow>
      <SettingRow stack label="Image">
        <div className="flex items-center gap-4">
          <img
            src={image.data || "/bg.webp"}
            alt="Current background"
            data-testid="background-thumbnail"
            className="h-20 w-36 rounded-xl border border-border object-cover"
          />
          <div className="flex flex-col gap-2">
            <div className="flex gap-2">
              <Button variant="ghost" size="sm" disabled={setImage.isPending} onClick={() => void change()}>
                Change image...
              </Button>
              <Button
                variant="ghost"
                size="sm"
                disabled={!image.data || resetImage.isPending}
                onClick={() => resetImage.mutate(undefined, { onSuccess: () => flashStatus("Reset to default") })}
              >
                Reset to default
              </Button>
            </div>
            <p className="text-xs text-muted">PNG or JPEG.</p>
          </div>
        </div>
      </SettingRow>
    </SettingsGroup>
  );
}

export function AppearanceSettings() {
  const [theme, setTheme] = useState(loadPersistedThemePreset);
  const [accent, setAccent] = useState(loadPersistedAccentColor);
  const [font, setFont] = useState(loadPersistedFontPreset);
  const [effects, setEffects] = useState(loadThemeEffectsEnabled);

  const chooseAccent = (id: string) => {
    setAccent(id);
    applyAccentColor(id);
    savePersistedAccentColor(id);
  };
  const chooseTheme = (id: string) => {
    setTheme(id);
    applyThemePreset(id);
    savePersistedThemePreset(id);
    const signature = signatureTheme(id);
    if (signature) chooseAccent(signature.accent);
  };

  return (
    <>
      <SettingsGroup>
        <SettingRow
          stack
          label="Signature themes"
          description="A complete look: colors, accent, and (for most) an animated effect."
        >
          <div role="group" aria-label="Signature themes" className="grid grid-cols-2 gap-3 lg:grid-cols-3">
            <EffectGradients />
            {SIGNATURE_THEMES.map((t) => (
              <button
                key={t.id}
                type="button"
                aria-pressed={t.id === theme}
                data-theme-id={t.id}
                onClick={() => chooseTheme(t.id)}
                className={cn(
                  "overflow-hidden rounded-xl border-2 text-left transition-colors",
                  t.id === theme ? "border-white" : "border-border hover:border-border-strong",
                )}
              >
                <ThemePreview id={t.id} />
                <span className="block px-3 pt-2 text-sm font-semibold">{t.label}</span>
                <span className="block px-3 pb-3 text-xs text-muted">{t.description}</span>
              </button>
            ))}
          </div>
        </SettingRow>
        <SettingRow label="Animated effects" description="Falling petals and the night sky. Paused automatically while you play.">
          <Switch
            label="Animated effects"
            checked={effects}
            onChange={(on) => {
              setEffects(on);
              setThemeEffectsEnabled(on);
            }}
          />
        </SettingRow>
        <SettingRow stack label="Color palettes" description="Or just change the launcher's background palette.">
          <div role="group" aria-label="Color palettes" className="flex flex-wrap gap-3">
            {THEME_PRESETS.filter((p) => !signatureTheme(p.id)).map((p) => (
              <button
                key={p.id}
                type="button"
                title={p.label}
                aria-pressed={p.id === theme}
                data-theme-id={p.id}
                onClick={() => chooseTheme(p.id)}
                className="flex flex-col items-center gap-1 text-xs text-muted"
              >
                <span
                  className={cn(
                    "relative block h-10 w-14 rounded-lg border-2",
                    p.id === theme ? "border-white" : "border-border",
                  )}
                  style={{ background: p.background }}
                >
                  <span
                    className="absolute bottom-1 right-1 block h-4 w-6 rounded"
                    style={{ background: p.surfaceStrong }}
                  />
                </span>
                {p.label}
              </button>
            ))}
          </div>
        </SettingRow>
      </SettingsGroup>
      <SettingsGroup>
        <SettingRow stack label="Font" description="Pick the launcher's typeface.">
          <div role="group" aria-label="Font" className="flex flex-wrap gap-2">
            {FONT_PRESETS.map((f) => (
              <button
                key={f.id}
                type="button"
                aria-pressed={f.id === font}
                onClick={() => {
                  setFont(f.id);
                  applyFontPreset(f.id);
                  savePersistedFontPreset(f.id);
                }}
                style={{ fontFamily: f.family }}
                className={cn(
                  "rounded-xl border px-3 py-2 text-sm",
                  f.id === font ? "border-accent bg-accent/15 text-accent" : "border-border text-muted",
                )}
              >
                {f.label}
              </button>
            ))}
          </div>
        </SettingRow>
      </SettingsGroup>
      <SettingsGroup>
        <SettingRow stack label="Accent color" description="Pick the launcher's highlight color.">
          <div role="group" aria-label="Accent color" className="flex flex-wrap gap-3">
            {ACCENT_COLORS.map((c) => (
              <button
                key={c.id}
                type="button"
                title={c.label}
                aria-label={c.label}
                aria-pressed={c.id === accent}
                data-accent-id={c.id}
                onClick={() => chooseAccent(c.id)}
                style={{ background: c.gradient ?? c.swatch }}
                className={cn(
                  "h-8 w-8 rounded-full ring-offset-2 ring-offset-transparent",
                  c.id === accent && "ring-2 ring-white",
                )}
              />
            ))}
          </div>
        </SettingRow>
      </SettingsGroup>
      <BackgroundPanel />
    </>
  );
}
