"use client";
// One instance on the instances page: the card of the grid view and the row of the list view. Both own the
// dialogs of their instance, drawn at the top of the document rather than inside the moving card.
import { memo, useRef, useState, type ReactNode } from "react";
import Link from "next/link";
import { createPortal } from "react-dom";
import { FolderOpen, GitBranch, Layers, Settings2, Star } from "lucide-react";
import { Badge, Button } from "@/components/ui/controls";
import { LaunchButton } from "@/components/launch/launch-button";
import { InstanceConsole } from "@/components/launch/instance-console";
import { TolvarApiError, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { formatPlaytime, timeAgo } from "@/lib/format";
import { capitalise, packUpdatedText } from "@/lib/instance-forms";
import { useUpdateModpack } from "@/lib/query/content";
import { useAppStore } from "@/lib/stores/app-store";
import { toast } from "@/lib/stores/toast-store";
import { DuplicateInstanceDialog } from "./duplicate-instance-dialog";
import { EvolveDialog } from "./evolve-dialog";
import { InstanceActionsMenu } from "./instance-actions-menu";
import { InstanceSettingsDialog } from "./instance-settings-dialog";
import { InterruptedMigrationBanner } from "./interrupted-migration-banner";
import { PerformanceBoostDialog } from "./performance-boost-dialog";
import { RemoveInstanceDialog } from "./remove-instance-dialog";
import { useInstanceCardState, useSeen } from "./use-instance-card-state";
import { VersionHistoryDialog } from "./version-history-dialog";

type DialogName = "settings" | "evolve" | "history" | "boost" | "duplicate" | "remove" | "console";

export interface InstanceItemProps {
  instance: MinecraftInstance;
  selected: boolean;
}

function CardDialogs({
  instance,
  open,
  onClose,
}: {
  instance: MinecraftInstance;
  open: DialogName | null;
  onClose: () => void;
}) {
  switch (open) {
    case "settings":
      return <InstanceSettingsDialog instance={instance} onClose={onClose} />;
    case "evolve":
      return <EvolveDialog instance={instance} onClose={onClose} />;
    case "history":
      return <VersionHistoryDialog instance={instance} onClose={onClose} />;
    case "boost":
      return <PerformanceBoostDialog instance={instance} onClose={onClose} />;
    case "duplicate":
      return <DuplicateInstanceDialog instance={instance} onClose={onClose} />;
    case "remove":
      return <RemoveInstanceDialog instance={instance} onClose={onClose} />;
    case "console":
      return createPortal(
        <InstanceConsole instanceId={instance.id} instanceName={instance.name} onClose={onClose} />,
        document.body,
      );
    default:
      return null;
  }
}

function FavoriteButton({ favorite, onToggle }: { favorite: boolean; onToggle: () => void }) {
  const title = favorite ? "Unfavorite" : "Favorite";
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={favorite}
      onClick={onToggle}
      className={cn(
        "flex h-8 w-8 items-center justify-center rounded-lg bg-black/30 backdrop-blur hover:bg-black/50",
        favorite ? "text-warning" : "text-white/80",
      )}
    >
      <Star size={15} fill={favorite ? "currentColor" : "none"} />
    </button>
  );
}

function InstanceIcon({ instance, size }: { instance: MinecraftInstance; size: "md" | "sm" }) {
  const box = size === "md" ? "h-12 w-12" : "h-9 w-9";
  if (instance.icon) {
    return <img src={instance.icon} alt="" className={cn(box, "shrink-0 rounded-xl object-cover")} />;
  }
  return (
    <span className={cn(box, "flex shrink-0 items-center justify-center rounded-xl bg-white/5 text-muted")}>
      <Layers size={size === "md" ? 20 : 16} aria-hidden />
    </span>
  );
}

function IconButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="flex h-9 w-9 items-center justify-center rounded-xl text-muted hover:bg-white/5 hover:text-foreground"
    >
      {children}
    </button>
  );
}

function SelectOrManage({ instance, selected, size }: InstanceItemProps & { size: "sm" | "md" }) {
  const setSelected = useAppStore((s) => s.setSelectedInstanceId);
  if (selected) {
    return (
      <Link
        href="/mods/installed"
        className={cn(
          "btn-ghost inline-flex shrink-0 items-center justify-center whitespace-nowrap rounded-xl font-semibold",
          size === "sm" ? "h-8 px-3 text-xs" : "h-10 px-4 text-sm",
        )}
      >
        Manage mods
      </Link>
    );
  }
  return (
    <Button size={size} variant="ghost" onClick={() => setSelected(instance.id)}>
      Select
    </Button>
  );
}

const versionLine = (i: MinecraftInstance) =>
  `Minecraft ${i.minecraft_version}${i.loader !== "vanilla" ? ` · ${i.loader}` : ""}`;

export const InstanceCard = memo(function InstanceCard({ instance, selected }: InstanceItemProps) {
  const root = useRef<HTMLDivElement>(null);
  const seen = useSeen(root);
  const state = useInstanceCardState(instance, seen);
  const [open, setOpen] = useState<DialogName | null>(null);
  const [folderError, setFolderError] = useState<string | null>(null);
  const [packError, setPackError] = useState<string | null>(null);
  const updatePack = useUpdateModpack(instance.id);
  const group = (instance.group ?? "").trim();

  const openFolder = () => {
    setFolderError(null);
    getHost()
      .shell.open(instance.game_dir)
      .catch(() => setFolderError("Couldn't open that folder."));
  };

  const runPackUpdate = async () => {
    const target = state.packUpdate;
    if (!target) return;
    setPackError(null);
    try {
      const answer = (await updatePack.mutateAsync(target.id)) as { added?: unknown[]; updated?: unknown[] };
      toast.success(
        packUpdatedText(instance.name, target.version_number, answer?.added?.length ?? 0, answer?.updated?.length ?? 0),
      );
    } catch (e) {
      setPackError(e instanceof TolvarApiError ? e.message : "Update failed.");
    }
  };

  return (
    <div
      ref={root}
      data-instance-id={instance.id}
      className={cn(
        "glass-card flex flex-col overflow-hidden rounded-2xl transition-transform hover:-translate-y-0.5 [content-visibility:auto] [contain-intrinsic-size:auto_320px]",
        selected && "border-accent ring-1 ring-accent",
      )}
    >
      <div
        className="relative h-24 bg-cover bg-center"
        style={
          state.thumbnail
            ? { backgroundImage: `url("${state.thumbnail}")` }
            : { backgroundImage: "linear-gradient(135deg, rgba(var(--accent-rgb), 0.35), rgba(255, 255, 255, 0.03))" }
        }
      >
        <div className="absolute left-2 top-2">
          <FavoriteButton favorite={instance.favorite} onToggle={() => void state.toggleFavorite()} />
        </div>
        {instance.loader !== "vanilla" && (
          <Badge className="absolute right-2 top-2 bg-black/40 text-white">{capitalise(instance.loader)}</Badge>
        )}
      </div>
      <div className="flex flex-1 flex-col gap-3 p-4">
        <InterruptedMigrationBanner instance={instance} enabled={seen} />
        <div className="flex items-center gap-3">
          <InstanceIcon instance={instance} size="md" />
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-center gap-1.5">
              <h3 className="truncate font-bold">{instance.name}</h3>
              {selected && <Badge className="bg-accent/20 text-accent">Selected</Badge>}
              {state.running && (
                <Badge className="gap-1 bg-success/15 text-success">
                  <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-success" aria-hidden />
                  Running
                </Badge>
              )}
              {group && <Badge className="bg-white/10 text-muted">{group}</Badge>}
            </div>
            <p className="truncate text-xs text-muted">{versionLine(instance)}</p>
          </div>
        </div>
        {state.validation &&
          (state.validation.ready ? (
            <p className="flex items-center gap-2 text-xs text-success">
              <span className="h-2 w-2 rounded-full bg-success" aria-hidden />
              Ready to play offline
            </p>
          ) : (
            <p className="rounded-lg bg-warning/10 px-2 py-1 text-xs text-warning">
              {state.validation.issues[0]?.message ?? "Needs attention."}
            </p>
          ))}
        <p className="text-xs text-muted">
          {instance.last_played
            ? `Last played ${timeAgo(instance.last_played)} · ${formatPlaytime(state.playtime)}`
            : "Never played"}
        </p>
        {state.packUpdate && (
          <div className="flex items-center justify-between gap-2 rounded-lg bg-accent/10 px-2 py-1.5 text-xs">
            <span>Pack update available: {state.packUpdate.version_number}</span>
            <Button size="sm" disabled={updatePack.isPending} onClick={() => void runPackUpdate()}>
              {updatePack.isPending ? "Updating..." : "Update pack"}
            </Button>
          </div>
        )}
        {packError && <p className="text-xs text-danger">{packError}</p>}
        <div className="mt-auto flex items-center gap-2">
          <SelectOrManage instance={instance} selected={selected} size="md" />
          <LaunchButton instance={instance} onLaunchStart={() => setOpen("console")} />
          <div className="ml-auto flex items-center">
            <IconButton title="Open instance folder" onClick={openFolder}>
              <FolderOpen size={16} />
            </IconButton>
            <IconButton title="Configure" onClick={() => setOpen("settings")}>
              <Settings2 size={16} />
            </IconButton>
            <IconButton title="Change version" onClick={() => setOpen("evolve")}>
              <GitBranch size={16} />
            </IconButton>
            <InstanceActionsMenu
              instance={instance}
              onConsole={() => setOpen("console")}
              onBoost={() => setOpen("boost")}
              onEvolution={() => setOpen("evolve")}
              onHistory={() => setOpen("history")}
              onDuplicate={() => setOpen("duplicate")}
              onDelete={() => setOpen("remove")}
            />
          </div>
        </div>
        {folderError && <p className="text-xs text-danger">{folderError}</p>}
      </div>
      <CardDialogs instance={instance} open={open} onClose={() => setOpen(null)} />
    </div>
  );
});

export const InstanceRow = memo(function InstanceRow({ instance, selected }: InstanceItemProps) {
  const root = useRef<HTMLDivElement>(null);
  const seen = useSeen(root);
  const state = useInstanceCardState(instance, seen);
  const [open, setOpen] = useState<DialogName | null>(null);
  const notReady = state.validation !== null && !state.validation.ready;

  return (
    <div
      ref={root}
      data-instance-id={instance.id}
      className={cn(
        "glass-card flex items-center gap-3 rounded-xl px-3 py-2 [content-visibility:auto] [contain-intrinsic-size:auto_56px]",
        selected && "border-accent ring-1 ring-accent",
      )}
    >
      <FavoriteButton favorite={instance.favorite} onToggle={() => void state.toggleFavorite()} />
      <InstanceIcon instance={instance} size="sm" />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <h3 className="truncate font-semibold">{instance.name}</h3>
          {selected && <Badge className="bg-accent/20 text-accent">Selected</Badge>}
          {state.running && <Badge className="bg-success/15 text-success">Running</Badge>}
        </div>
        <p className="truncate text-xs text-muted">
          {versionLine(instance)}
          {notReady && " · Needs attention"}
        </p>
      </div>
      <p className="hidden shrink-0 text-xs text-muted lg:block">
        {instance.last_played
          ? `${timeAgo(instance.last_played)} · ${formatPlaytime(state.playtime)}`
          : "Never played"}
      </p>
      <SelectOrManage instance={instance} selected={selected} size="sm" />
      <LaunchButton instance={instance} size="sm" onLaunchStart={() => setOpen("console")} />
      <IconButton title="Configure" onClick={() => setOpen("settings")}>
        <Settings2 size={16} />
      </IconButton>
      <InstanceActionsMenu
        instance={instance}
        onConsole={() => setOpen("console")}
        onBoost={() => setOpen("boost")}
        onEvolution={() => setOpen("evolve")}
        onHistory={() => setOpen("history")}
        onDuplicate={() => setOpen("duplicate")}
        onDelete={() => setOpen("remove")}
      />
      <CardDialogs instance={instance} open={open} onClose={() => setOpen(null)} />
    </div>
  );
});
