"use client";
// One instance on the instances page: the card of the grid view and the row of the list view. Their dialogs are
// drawn at the top of the document rather than inside the moving card.
import { memo, useContext, useRef, useState, type FocusEvent, type ReactNode } from "react";
import Link from "next/link";
import { Download, FolderOpen, GitBranch, Layers, Settings2, Star } from "lucide-react";
import { Badge, Button } from "@/components/ui/controls";
import { LaunchButton } from "@/components/launch/launch-button";
import { TolvarApiError, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { formatPlaytime, timeAgo } from "@/lib/format";
import { capitalise, packUpdatedText } from "@/lib/instance-forms";
import { offersDownload } from "@/lib/launch-rules";
import { useUpdateModpack } from "@/lib/query/content";
import { useAppStore } from "@/lib/stores/app-store";
import { toast } from "@/lib/stores/toast-store";
import { InstanceActionsMenu } from "./instance-actions-menu";
import { useCardDialogs, type DialogName } from "./instance-dialogs";
import { InstanceFocusContext } from "./instances-context";
import { InterruptedMigrationBanner } from "./interrupted-migration-banner";
import { useInstanceCardState, useSettled } from "./use-instance-card-state";

// The look of a glass card without its backdrop blur: the surface is opaque, so the blur showed nothing, yet it
// was drawn again for every card on every frame of a scroll.
const CARD_SURFACE =
  "border border-border bg-surface transition hover:border-border-strong hover:bg-surface-strong";

export interface InstanceItemProps {
  instance: MinecraftInstance;
  selected: boolean;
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
        "flex h-8 w-8 items-center justify-center rounded-lg bg-black/45 hover:bg-black/60",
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

// The "More" menu of a card or row; each entry opens that instance's dialog.
function ActionsMenu({ instance, openDialog }: { instance: MinecraftInstance; openDialog: (name: DialogName) => void }) {
  return (
    <InstanceActionsMenu
      instance={instance}
      onConsole={() => openDialog("console")}
      onBoost={() => openDialog("boost")}
      onEvolution={() => openDialog("evolve")}
      onHistory={() => openDialog("history")}
      onDuplicate={() => openDialog("duplicate")}
      onDelete={() => openDialog("remove")}
    />
  );
}

function SelectOrManage({ instance, selected, size }: InstanceItemProps & { size: "sm" | "md" }) {
  const setSelected = useAppStore((s) => s.setSelectedInstanceId);
  if (selected) {
    return (
      <Link prefetch={false}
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

// Tells the page while the focus is inside the card or one of its menus and dialogs, so the card stays built.
function useFocusWithin(id: string) {
  const report = useContext(InstanceFocusContext);
  return {
    onFocus: () => report(id, true),
    onBlur: (e: FocusEvent) => {
      if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) report(id, false);
    },
  };
}

const versionLine = (i: MinecraftInstance) =>
  `Minecraft ${i.minecraft_version}${i.loader !== "vanilla" ? ` · ${i.loader}` : ""}`;

export const InstanceCard = memo(function InstanceCard({ instance, selected }: InstanceItemProps) {
  const root = useRef<HTMLDivElement>(null);
  const seen = useSettled(root, instance.id);
  const state = useInstanceCardState(instance, seen);
  const dialogs = useCardDialogs(instance);
  const { openDialog } = dialogs;
  const focus = useFocusWithin(instance.id);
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
      {...focus}
      className={cn(
        CARD_SURFACE,
        "flex flex-col overflow-hidden rounded-2xl hover:-translate-y-0.5",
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
            <div
              data-testid="validation-line"
              className="flex items-center justify-between gap-2 rounded-lg bg-warning/10 px-2 py-1 text-xs text-warning"
            >
              <span>{state.validation.issues[0]?.message ?? "Needs attention."}</span>
              {offersDownload(state.validation) && (
                <Button size="sm" variant="ghost" className="shrink-0" onClick={() => openDialog("install")}>
                  <Download size={14} /> Download
                </Button>
              )}
            </div>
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
          <LaunchButton instance={instance} onLaunchStart={() => openDialog("console")} />
          <div className="ml-auto flex items-center">
            <IconButton title="Open instance folder" onClick={openFolder}>
              <FolderOpen size={16} />
            </IconButton>
            <IconButton title="Configure" onClick={() => openDialog("settings")}>
              <Settings2 size={16} />
            </IconButton>
            <IconButton title="Change version" onClick={() => openDialog("evolve")}>
              <GitBranch size={16} />
            </IconButton>
            <ActionsMenu instance={instance} openDialog={openDialog} />
          </div>
        </div>
        {folderError && <p className="text-xs text-danger">{folderError}</p>}
      </div>
      {dialogs.element}
    </div>
  );
});

export const InstanceRow = memo(function InstanceRow({ instance, selected }: InstanceItemProps) {
  const root = useRef<HTMLDivElement>(null);
  const seen = useSettled(root, instance.id);
  const state = useInstanceCardState(instance, seen);
  const dialogs = useCardDialogs(instance);
  const { openDialog } = dialogs;
  const focus = useFocusWithin(instance.id);
  const notReady = state.validation !== null && !state.validation.ready;

  return (
    <div
      ref={root}
      data-instance-id={instance.id}
      {...focus}
      className={cn(
        CARD_SURFACE,
        "flex items-center gap-3 rounded-xl px-3 py-2",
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
      <LaunchButton instance={instance} size="sm" onLaunchStart={() => openDialog("console")} />
      <IconButton title="Configure" onClick={() => openDialog("settings")}>
        <Settings2 size={16} />
      </IconButton>
      <ActionsMenu instance={instance} openDialog={openDialog} />
      {dialogs.element}
    </div>
  );
});
