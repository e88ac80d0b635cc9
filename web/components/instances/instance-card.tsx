"use client";
// One instance on the instances page: the card of the grid view and the row of the list view. Their dialogs are
// drawn at the top of the document rather than inside the moving card.
import {
  memo,
  useContext,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from "react";
import { flushSync } from "react-dom";
import Link from "next/link";
import { Download, FolderOpen, GitBranch, Layers, Settings2, Star } from "lucide-react";
import { Badge, Button } from "@/components/ui/controls";
import { LaunchButton } from "@/components/launch/launch-button";
import { TolvarApiError, type MinecraftInstance, type ValidationReport } from "@/lib/api";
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
import { InstanceFocusContext, usePageFacts } from "./instances-context";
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

// The controls of a card, in the order a stand-in and the live card both have them.
const CONTROLS = "button, a[href], input, select, textarea, [tabindex]";

// A card is live (its queries, mutations and launch controls mounted) once it settles on screen, or as soon as a
// pointer or the focus reaches it. Until then it is a stand-in of the same look, cheap to build while the list
// scrolls. The focus, or a click, that reached a stand-in's control goes on to the same control of the live card.
function useLive(root: RefObject<HTMLElement | null>, seen: boolean) {
  const [touched, setTouched] = useState(false);
  const live = seen || touched;
  const replay = useRef<{ index: number; click: boolean } | null>(null);
  useLayoutEffect(() => {
    const r = replay.current;
    replay.current = null;
    const el = root.current;
    if (!live || !r || !el) return;
    const target = el.querySelectorAll<HTMLElement>(CONTROLS)[r.index];
    if (!target) return;
    if (!el.contains(document.activeElement)) target.focus();
    if (r.click) target.click();
  }, [live, root]);
  if (live) return { live, touch: {} };
  const reach = (target: EventTarget, click: boolean) => {
    const controls = root.current ? [...root.current.querySelectorAll(CONTROLS)] : [];
    const index = target instanceof Node ? controls.findIndex((c) => c.contains(target)) : -1;
    replay.current = index >= 0 ? { index, click } : null;
    flushSync(() => setTouched(true));
  };
  return {
    live,
    touch: {
      // Built at once, so the press that follows lands on the live control.
      onPointerEnter: () => flushSync(() => setTouched(true)),
      onFocusCapture: (e: FocusEvent) => reach(e.target, false),
      onClickCapture: (e: MouseEvent) => {
        e.preventDefault();
        e.stopPropagation();
        reach(e.target, true);
      },
    },
  };
}

interface CardFaceProps extends InstanceItemProps {
  thumbnail: string | null;
  validation: ValidationReport | null;
  running: boolean;
  playtime: number;
  onFavorite: () => void;
  banner?: ReactNode;
  pack?: ReactNode;
  launch: (openDialog: (name: DialogName) => void) => ReactNode;
}

function CardFace({
  instance,
  selected,
  thumbnail,
  validation,
  running,
  playtime,
  onFavorite,
  banner,
  pack,
  launch,
}: CardFaceProps) {
  const dialogs = useCardDialogs(instance);
  const { openDialog } = dialogs;
  const [folderError, setFolderError] = useState<string | null>(null);
  const group = (instance.group ?? "").trim();

  const openFolder = () => {
    setFolderError(null);
    getHost()
      .shell.open(instance.game_dir)
      .catch(() => setFolderError("Couldn't open that folder."));
  };

  return (
    <>
      <div
        // Rounded itself: the card does not clip, so its "More" menu can reach past the card's edge.
        className="relative h-24 rounded-t-[15px] bg-cover bg-center"
        style={
          thumbnail
            ? { backgroundImage: `url("${thumbnail}")` }
            : { backgroundImage: "linear-gradient(135deg, rgba(var(--accent-rgb), 0.35), rgba(255, 255, 255, 0.03))" }
        }
      >
        <div className="absolute left-2 top-2">
          <FavoriteButton favorite={instance.favorite} onToggle={onFavorite} />
        </div>
        {instance.loader !== "vanilla" && (
          <Badge className="absolute right-2 top-2 bg-black/40 text-white">{capitalise(instance.loader)}</Badge>
        )}
      </div>
      <div className="flex flex-1 flex-col gap-3 p-4">
        {banner}
        <div className="flex items-center gap-3">
          <InstanceIcon instance={instance} size="md" />
          <div className="min-w-0 flex-1">
            <div className="flex flex-wrap items-center gap-1.5">
              <h3 className="truncate font-bold">{instance.name}</h3>
              {selected && <Badge className="bg-accent/20 text-accent">Selected</Badge>}
              {running && (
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
        {validation &&
          (validation.ready ? (
            <p className="flex items-center gap-2 text-xs text-success">
              <span className="h-2 w-2 rounded-full bg-success" aria-hidden />
              Ready to play offline
            </p>
          ) : (
            <div
              data-testid="validation-line"
              className="flex items-center justify-between gap-2 rounded-lg bg-warning/10 px-2 py-1 text-xs text-warning"
            >
              <span>{validation.issues[0]?.message ?? "Needs attention."}</span>
              {offersDownload(validation) && (
                <Button size="sm" variant="ghost" className="shrink-0" onClick={() => openDialog("install")}>
                  <Download size={14} /> Download
                </Button>
              )}
            </div>
          ))}
        <p className="text-xs text-muted">
          {instance.last_played
            ? `Last played ${timeAgo(instance.last_played)} · ${formatPlaytime(playtime)}`
            : "Never played"}
        </p>
        {pack}
        <div className="mt-auto flex items-center gap-2">
          <SelectOrManage instance={instance} selected={selected} size="md" />
          {launch(openDialog)}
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
    </>
  );
}

function LiveCard({ instance, selected, seen }: InstanceItemProps & { seen: boolean }) {
  const state = useInstanceCardState(instance, seen);
  const [packError, setPackError] = useState<string | null>(null);
  const updatePack = useUpdateModpack(instance.id);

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
    <CardFace
      instance={instance}
      selected={selected}
      thumbnail={state.thumbnail}
      validation={state.validation}
      running={state.running}
      playtime={state.playtime}
      onFavorite={() => void state.toggleFavorite()}
      banner={<InterruptedMigrationBanner instance={instance} enabled={seen} />}
      pack={
        <>
          {state.packUpdate && (
            <div className="flex items-center justify-between gap-2 rounded-lg bg-accent/10 px-2 py-1.5 text-xs">
              <span>Pack update available: {state.packUpdate.version_number}</span>
              <Button size="sm" disabled={updatePack.isPending} onClick={() => void runPackUpdate()}>
                {updatePack.isPending ? "Updating..." : "Update pack"}
              </Button>
            </div>
          )}
          {packError && <p className="text-xs text-danger">{packError}</p>}
        </>
      }
      launch={(openDialog) => <LaunchButton instance={instance} onLaunchStart={() => openDialog("console")} />}
    />
  );
}

const noop = () => undefined;

// The card before it is live: the same look, with the Play button as LaunchButton draws it at rest.
function StandInCard({ instance, selected }: InstanceItemProps) {
  const { running } = usePageFacts();
  return (
    <CardFace
      instance={instance}
      selected={selected}
      thumbnail={null}
      validation={null}
      running={running.has(instance.id)}
      playtime={instance.total_playtime_secs}
      onFavorite={noop}
      launch={() => (
        <div className="inline-flex flex-col items-start gap-1">
          <Button onClick={noop}>Play</Button>
        </div>
      )}
    />
  );
}

export const InstanceCard = memo(function InstanceCard({ instance, selected }: InstanceItemProps) {
  const root = useRef<HTMLDivElement>(null);
  const seen = useSettled(root, instance.id);
  const { live, touch } = useLive(root, seen);
  const focus = useFocusWithin(instance.id);

  return (
    <div
      ref={root}
      data-instance-id={instance.id}
      {...focus}
      {...touch}
      className={cn(
        CARD_SURFACE,
        // Raised while it holds the focus or its menu, so the menu draws over the cards below.
        "relative flex flex-col rounded-2xl hover:-translate-y-0.5 focus-within:z-10 has-[[role=menu]]:z-10",
        selected && "border-accent ring-1 ring-accent",
      )}
    >
      {live ? (
        <LiveCard instance={instance} selected={selected} seen={seen} />
      ) : (
        <StandInCard instance={instance} selected={selected} />
      )}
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
