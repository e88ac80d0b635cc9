"use client";
// The selected instance, large: its state, figures and the buttons that start or stop it, the first active
// download, and its servers, worlds and screenshots in tabs.
import dynamic from "next/dynamic";
import { useEffect, useState } from "react";
import { useRouter } from "next/navigation";
import { Check, ChevronDown, Plus, Wrench } from "lucide-react";
import { LaunchButton } from "@/components/launch/launch-button";
import { Button, GlassPanel, Skeleton } from "@/components/ui/controls";
import { DropdownMenu, DropdownMenuItem } from "@/components/ui/dropdown-menu";
import { api, failureText, type MinecraftInstance } from "@/lib/api";
import { cn } from "@/lib/cn";
import { formatElapsed, formatPlaytime, timeAgo } from "@/lib/format";
import { healthRating, loaderLabel, memoryLabel, modsTileState } from "@/lib/launch-rules";
import { useInstalledMods } from "@/lib/query/content";
import { useDownloads } from "@/lib/query/downloads";
import { useInstanceHealth, useInstanceValidation } from "@/lib/query/instances";
import { useRunningInstances } from "@/lib/query/launch";
import { useAppStore } from "@/lib/stores/app-store";
import { useCountUp } from "@/lib/use-count-up";
import { DownloadStrip } from "./download-strip";
import { ScreenshotsPanel } from "./screenshots-panel";
import { ServersPanel } from "./servers-panel";
import { StatTile } from "./stat-tile";
import { WorldsPanel } from "./worlds-panel";

// Loaded when first opened, not with the page. The tabs stay in the page: a tab must show its first pictures
// within a few frames of the click.
const InstanceSettingsDialog = dynamic(
  () => import("@/components/instances/instance-settings-dialog").then((m) => m.InstanceSettingsDialog),
  { ssr: false },
);
const InstanceConsole = dynamic(
  () => import("@/components/launch/instance-console").then((m) => m.InstanceConsole),
  { ssr: false },
);

const TABS = [
  { id: "servers", label: "Servers" },
  { id: "worlds", label: "Worlds" },
  { id: "screenshots", label: "Screenshots" },
] as const;
type TabId = (typeof TABS)[number]["id"];

// The current Unix second, refreshed every second while `on`.
function useClock(on: boolean): number {
  const [now, setNow] = useState(() => Math.floor(Date.now() / 1000));
  useEffect(() => {
    if (!on) return;
    const tick = () => setNow(Math.floor(Date.now() / 1000));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

function NoInstances() {
  const router = useRouter();
  return (
    <GlassPanel className="flex flex-col items-center gap-3 p-10 text-center">
      <h2 className="text-xl font-bold">No instances yet</h2>
      <p className="text-muted">Your next world starts here.</p>
      <Button onClick={() => router.push("/instances")}>
        <Plus size={16} /> Create instance
      </Button>
    </GlassPanel>
  );
}

export function SelectedInstancePanel({
  instance,
  instances,
  loading,
}: {
  instance: MinecraftInstance | null;
  instances: MinecraftInstance[];
  loading?: boolean;
}) {
  if (loading) return <Skeleton className="h-80 w-full rounded-2xl" />;
  if (!instance) return <NoInstances />;
  return <InstancePanel instance={instance} instances={instances} />;
}

function InstancePanel({ instance, instances }: { instance: MinecraftInstance; instances: MinecraftInstance[] }) {
  const id = instance.id;
  const setSelected = useAppStore((s) => s.setSelectedInstanceId);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [consoleOpen, setConsoleOpen] = useState(false);
  const [tab, setTab] = useState<TabId>("servers");
  const [stopping, setStopping] = useState(false);
  const [stopError, setStopError] = useState<string | null>(null);

  const running = useRunningInstances().get(id);
  const now = useClock(running !== undefined);
  const mods = useInstalledMods(id).data?.length ?? 0;
  const modsTile = modsTileState(useInstanceValidation(id).data ?? null);
  const health = useInstanceHealth(id).data;
  const firstDownload = useDownloads().active[0];
  const playtime = useCountUp(instance.total_playtime_secs, 500);
  const rating = health ? healthRating(health.score) : null;

  const forceQuit = async () => {
    setStopError(null);
    setStopping(true);
    try {
      await api.launch.kill(id);
    } catch (e) {
      setStopError(failureText(e, "Couldn't stop Minecraft."));
    } finally {
      setStopping(false);
    }
  };

  const facts = [`Minecraft ${instance.minecraft_version}`, loaderLabel(instance), `${mods} mods`];
  if (instance.last_played) facts.push(`Last played ${timeAgo(instance.last_played)}`);

  return (
    <GlassPanel className="flex flex-col gap-5 p-5">
      {/* The glow is cut to the hero's corners by a layer of its own: the hero itself clips nothing, so the
          Switch instance menu opens whole over the figures below it. */}
      <div className="relative rounded-xl bg-accent/10 p-6">
        <div className="pointer-events-none absolute inset-0 overflow-hidden rounded-xl" aria-hidden>
          <div className="accent-glow absolute -right-20 -top-20 h-64 w-64" />
        </div>
        <p className="flex items-center gap-2 text-xs font-semibold uppercase tracking-wider text-muted" data-testid="run-status">
          {running ? (
            <>
              <span className="h-2 w-2 animate-pulse rounded-full bg-success" aria-hidden />
              Running · {formatElapsed(running.started_at, now)}
            </>
          ) : (
            "Ready to launch"
          )}
        </p>
        <div className="mt-2 flex flex-wrap items-start justify-between gap-4">
          <div className="min-w-0">
            <div className="flex items-center gap-2">
              <h2 className="truncate text-3xl font-bold">{instance.name}</h2>
              {instances.length > 1 && (
                <DropdownMenu
                  align="start"
                  className="max-h-80 w-64 overflow-y-auto"
                  trigger={({ open, toggle }) => (
                    <button
                      type="button"
                      title="Switch instance"
                      aria-label="Switch instance"
                      aria-expanded={open}
                      onClick={toggle}
                      className="rounded-lg p-1 text-muted hover:bg-white/5 hover:text-foreground"
                    >
                      <ChevronDown size={20} />
                    </button>
                  )}
                >
                  {instances.map((i) => (
                    <DropdownMenuItem key={i.id} onSelect={() => setSelected(i.id)}>
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="truncate">{i.name}</span>
                        <span className="text-xs text-muted">
                          {loaderLabel(i)} · {i.minecraft_version}
                        </span>
                      </span>
                      {i.id === id && <Check size={14} className="text-accent" aria-label="Current" />}
                    </DropdownMenuItem>
                  ))}
                </DropdownMenu>
              )}
            </div>
            <p className="mt-1 text-sm text-muted">{facts.join(" · ")}</p>
          </div>
          <div className="text-right">
            <p className="text-[10px] font-semibold uppercase tracking-wider text-muted">Play Time</p>
            <p className="text-lg font-bold tabular-nums">{formatPlaytime(playtime)}</p>
          </div>
        </div>
        <div className="mt-5 flex flex-wrap items-start gap-3">
          {running ? (
            <Button variant="ghost" size="lg" disabled={stopping} onClick={forceQuit}>
              {stopping ? "Stopping..." : "Force quit"}
            </Button>
          ) : (
            <>
              <LaunchButton instance={instance} size="lg" onLaunchStart={() => setConsoleOpen(true)} />
              <Button variant="ghost" size="lg" onClick={() => setSettingsOpen(true)}>
                <Wrench size={16} /> Configure
              </Button>
            </>
          )}
        </div>
        {stopError && (
          <p role="alert" className="mt-2 text-sm text-danger">
            {stopError}
          </p>
        )}
      </div>

      <div className="grid grid-cols-5 gap-3">
        <StatTile label="Mods" value={String(mods)} sub={modsTile?.text} ok={modsTile?.ok} />
        <StatTile label="Minecraft" value={instance.minecraft_version} />
        <StatTile label="Loader" value={loaderLabel(instance)} />
        <StatTile label="Memory" value={memoryLabel(instance.memory_mb)} />
        <StatTile
          label="Performance"
          value={rating ? rating.text : "—"}
          sub={health ? `${health.score}/100` : undefined}
          ok={rating?.ok}
        />
      </div>

      {firstDownload && <DownloadStrip task={firstDownload} />}

      <div className="flex flex-col gap-3">
        <div role="tablist" aria-label="Instance details" className="flex gap-2">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              id={`home-tab-${t.id}`}
              aria-selected={tab === t.id}
              aria-controls="home-tab-panel"
              onClick={() => setTab(t.id)}
              className={cn(
                "rounded-lg px-4 py-2 text-sm font-semibold transition-colors",
                tab === t.id ? "bg-accent text-accent-foreground" : "text-muted hover:bg-white/5 hover:text-foreground",
              )}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div role="tabpanel" id="home-tab-panel" aria-labelledby={`home-tab-${tab}`}>
          {tab === "servers" && <ServersPanel instance={instance} />}
          {tab === "worlds" && <WorldsPanel instance={instance} />}
          {tab === "screenshots" && <ScreenshotsPanel instance={instance} />}
        </div>
      </div>

      {settingsOpen && <InstanceSettingsDialog instance={instance} onClose={() => setSettingsOpen(false)} />}
      {consoleOpen && (
        <InstanceConsole instanceId={id} instanceName={instance.name} onClose={() => setConsoleOpen(false)} />
      )}
    </GlassPanel>
  );
}
