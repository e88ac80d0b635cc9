"use client";
// The settings page: six categories, the page's copy of the settings and the status chip.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { Check, Coffee, HardDrive, Info, Monitor, Palette, SlidersHorizontal } from "lucide-react";
import { SettingsGroupSkeleton } from "@/components/ui/skeletons";
import { api, failureText, type JavaInstallation, type LauncherSettings } from "@/lib/api";
import { cn } from "@/lib/cn";
import { useSyncSettingsCache } from "@/lib/query/settings";
import { AboutSettings } from "./about-settings";
import { AppearanceSettings } from "./appearance-settings";
import { GeneralSettings } from "./general-settings";
import { GraphicsSettings } from "./graphics-settings";
import { JavaSettings, type JavaStatus } from "./java-settings";
import { SettingsPageContext, type SettingsPageContextValue } from "./settings-parts";
import { StorageSettings } from "./storage-settings";

export const SETTINGS_CATEGORIES = [
  { id: "general", label: "General", description: "Offline behavior and installs.", icon: SlidersHorizontal },
  { id: "java", label: "Java", description: "The runtime Minecraft launches with.", icon: Coffee },
  {
    id: "graphics",
    label: "Graphics",
    description: "Your graphics cards and which one Minecraft runs on.",
    icon: Monitor,
  },
  {
    id: "appearance",
    label: "Appearance",
    description: "Themes, accent color, and background image.",
    icon: Palette,
  },
  {
    id: "storage",
    label: "Storage",
    description: "See where space is going and clean up what's safe to remove.",
    icon: HardDrive,
  },
  { id: "about", label: "About", description: "Version and updates.", icon: Info },
] as const satisfies readonly { id: string; label: string; description: string; icon: ComponentType }[];

type CategoryId = (typeof SETTINGS_CATEGORIES)[number]["id"];

export const STATUS_CHIP_MS = 1_500;

export function SettingsPage() {
  const [category, setCategory] = useState<CategoryId>("general");
  const [settings, setSettings] = useState<LauncherSettings | null>(null);
  const [javaList, setJavaList] = useState<JavaInstallation[]>([]);
  const [status, setStatus] = useState<string | null>(null);
  const [javaStatus, setJavaStatus] = useState<JavaStatus>({ status: "checking" });
  const sync = useSyncSettingsCache();
  const live = useRef(true);

  const saveSettings = useCallback(
    (next: LauncherSettings) => {
      if (!live.current) return;
      setSettings(next);
      sync(next);
    },
    [sync],
  );

  const flashStatus = useCallback((text: string) => {
    setStatus(text);
    setTimeout(() => {
      if (live.current) setStatus(null);
    }, STATUS_CHIP_MS);
  }, []);

  const detectJava = useCallback(async () => {
    try {
      const list = (await api.launch.detectJava()) as JavaInstallation[];
      if (live.current) setJavaList(list);
    } catch {
      // The drop-down offers "Not configured" only.
    }
  }, []);

  // The answer says whether a runtime was fetched for it; one found installed, or a stored default that
  // still runs, is only "ready".
  const checkJava = useCallback(async () => {
    setJavaStatus({ status: "checking" });
    try {
      const java = await api.launch.ensureDefaultJava();
      if (!live.current) return;
      setJavaStatus({ status: "ready", java, justProvisioned: java.downloaded === true });
      saveSettings((await api.settings.get()) as unknown as LauncherSettings);
    } catch (reason) {
      if (live.current) setJavaStatus({ status: "error", message: failureText(reason, "Couldn't find or download Java.") });
      return;
    }
    await detectJava();
  }, [detectJava, saveSettings]);

  useEffect(() => {
    live.current = true;
    // The settings and the detected runtimes are read together.
    void Promise.all([
      api.settings.get().then(
        async (first) => {
          saveSettings(first as unknown as LauncherSettings);
          await checkJava();
        },
        () => undefined, // the placeholders stay for this visit
      ),
      Promise.resolve().then(detectJava),
    ]);
    return () => {
      live.current = false;
    };
  }, [checkJava, detectJava, saveSettings]);

  const context = useMemo<SettingsPageContextValue>(
    () => ({ settings, saveSettings, flashStatus }),
    [settings, saveSettings, flashStatus],
  );
  const current = SETTINGS_CATEGORIES.find((c) => c.id === category)!;

  let content;
  if (!settings) {
    content = <SettingsGroupSkeleton />;
  } else if (category === "general") {
    content = <GeneralSettings />;
  } else if (category === "java") {
    content = (
      <JavaSettings
        javaStatus={javaStatus}
        javaList={javaList}
        onRetry={() => void checkJava()}
      />
    );
  } else if (category === "graphics") {
    content = (
      <GraphicsSettings
        settings={settings}
        onSaved={(next) => {
          saveSettings(next);
          flashStatus("Saved");
        }}
      />
    );
  } else if (category === "appearance") {
    content = <AppearanceSettings />;
  } else if (category === "storage") {
    content = <StorageSettings />;
  } else {
    content = <AboutSettings />;
  }

  return (
    <SettingsPageContext.Provider value={context}>
      <div className="mx-auto flex max-w-6xl flex-col gap-6 p-6">
        <div className="glass-panel rounded-2xl px-6 py-5">
          <h1 className="text-2xl font-bold">Settings</h1>
          <p className="mt-1 text-sm text-muted">
            {SETTINGS_CATEGORIES.length} categories · configure how Tolvar runs
          </p>
        </div>
        <div className="flex gap-6">
          <nav aria-label="Settings categories" className="flex w-52 shrink-0 flex-col gap-1">
            {SETTINGS_CATEGORIES.map(({ id, label, icon: Icon }) => (
              <button
                key={id}
                type="button"
                aria-current={id === category ? "page" : undefined}
                onClick={() => setCategory(id)}
                className={cn(
                  "flex items-center gap-3 rounded-xl px-3 py-2 text-left text-sm font-semibold transition-colors",
                  id === category ? "bg-accent/15 text-accent" : "text-muted hover:bg-white/5 hover:text-foreground",
                )}
              >
                <Icon size={16} />
                {label}
              </button>
            ))}
          </nav>
          <section className="min-w-0 flex-1" aria-labelledby="settings-category-title">
            <div className="mb-4 flex items-start justify-between gap-4">
              <div>
                <h2 id="settings-category-title" className="text-lg font-bold">
                  {current.label}
                </h2>
                <p className="text-sm text-muted">{current.description}</p>
              </div>
              {status && (
                <span
                  role="status"
                  data-testid="status-chip"
                  className="flex items-center gap-1.5 rounded-full bg-success/15 px-3 py-1 text-xs font-semibold text-success"
                >
                  <Check size={14} />
                  {status}
                </span>
              )}
            </div>
            <div className="flex flex-col gap-4">{content}</div>
          </section>
        </div>
      </div>
    </SettingsPageContext.Provider>
  );
}
