"use client";
// The installed items as a window over the whole list: only the cards near the screen are built, the list keeps
// the height of all of them, so thousands of items show at once and scroll like a few. Selection lives with the
// page, by id, so it reaches cards that are not built. A card holding the focus stays built wherever it scrolls.
import { memo, useCallback, useLayoutEffect, useRef, useState, type FocusEvent } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { FolderOpen, Puzzle, Trash2 } from "lucide-react";
import type { InstalledMod, UpdateCheckEntry } from "@/lib/api";
import { cn } from "@/lib/cn";
import { timeAgo } from "@/lib/format";
import { Badge, Button, Switch } from "@/components/ui/controls";
import { CARD_SURFACE } from "./project-card";
import { installedTypeBadge } from "./rules";

// The gap between cards (as gap-2 would set it), a card's height until it is measured, and how many cards beyond
// the screen are built on each side.
const GAP = 8;
const ESTIMATE = 66;
const OVERSCAN = 8;

export interface InstalledCardActions {
  onSelect: (id: string) => void;
  onToggle: (mod: InstalledMod, enabled: boolean) => void;
  onFolder: (mod: InstalledMod) => void;
  onUninstall: (mod: InstalledMod) => void;
  onUpdate: (mod: InstalledMod) => void;
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

export function InstalledList({
  items,
  updateById,
  selected,
  actions,
}: {
  items: readonly InstalledMod[];
  updateById: ReadonlyMap<string, UpdateCheckEntry>;
  selected: ReadonlySet<string>;
  actions: InstalledCardActions;
}) {
  const list = useRef<HTMLUListElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  // Where the list starts in the scroller's content; whatever above it changes height moves it.
  const [margin, setMargin] = useState(0);
  useLayoutEffect(() => {
    const el = list.current;
    const parent = el && scrollParent(el);
    if (!el || !parent) return;
    setScroller(parent);
    const place = () =>
      setMargin(Math.round(el.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop));
    place();
    const resized = new ResizeObserver(place);
    for (const child of parent.children) resized.observe(child);
    return () => resized.disconnect();
  }, []);

  // The item whose card holds the focus.
  const [held, setHeld] = useState<string | null>(null);
  const heldIndex = held === null ? -1 : items.findIndex((m) => m.id === held);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const built = defaultRangeExtractor(range);
      return heldIndex < 0 || built.includes(heldIndex) ? built : [...built, heldIndex].sort((a, b) => a - b);
    },
    [heldIndex],
  );
  const onFocus = (e: FocusEvent) => {
    const card = (e.target as HTMLElement).closest<HTMLElement>("[data-mod-id]");
    if (card) setHeld(card.dataset.modId ?? null);
  };
  const onBlur = (e: FocusEvent<HTMLUListElement>) => {
    if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) setHeld(null);
  };

  // No compiler memoises this component; the cards get only the virtualizer's stable measuring function.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller,
    estimateSize: () => ESTIMATE,
    overscan: OVERSCAN,
    gap: GAP,
    scrollMargin: margin,
    getItemKey: (index) => items[index].id,
    rangeExtractor,
  });

  return (
    <ul
      ref={list}
      data-testid="installed-list"
      onFocus={onFocus}
      onBlur={onBlur}
      className="relative"
      style={{ height: virtualizer.getTotalSize() }}
    >
      {virtualizer.getVirtualItems().map((row) => {
        const mod = items[row.index];
        return (
          <InstalledCard
            key={row.key}
            index={row.index}
            top={row.start - margin}
            measure={virtualizer.measureElement}
            mod={mod}
            update={updateById.get(mod.id)}
            selected={selected.has(mod.id)}
            actions={actions}
          />
        );
      })}
    </ul>
  );
}

const InstalledCard = memo(function InstalledCard({
  index,
  top,
  measure,
  mod,
  update,
  selected,
  actions,
}: {
  index: number;
  top: number;
  measure: (el: HTMLElement | null) => void;
  mod: InstalledMod;
  update: UpdateCheckEntry | undefined;
  selected: boolean;
  actions: InstalledCardActions;
}) {
  const typeBadge = installedTypeBadge(mod.project_type);
  let line = `${mod.version_number} · ${mod.loader} · installed ${timeAgo(mod.installed_at)}`;
  if (mod.world) line += ` · World: ${mod.world}`;
  return (
    <li
      ref={measure}
      data-index={index}
      data-mod-id={mod.id}
      data-testid="installed-card"
      style={{ transform: `translateY(${top}px)` }}
      className={cn(
        CARD_SURFACE,
        "absolute left-0 right-0 top-0 flex items-center gap-3 rounded-2xl p-3",
        !mod.enabled && "opacity-60",
      )}
    >
      <input
        type="checkbox"
        aria-label={`Select ${mod.name}`}
        checked={selected}
        onChange={() => actions.onSelect(mod.id)}
      />
      {mod.icon_url ? (
        <img src={mod.icon_url} alt="" loading="lazy" decoding="async" className="h-10 w-10 rounded-lg object-cover" />
      ) : (
        <span className="flex h-10 w-10 items-center justify-center rounded-lg bg-white/5">
          <Puzzle className="h-5 w-5 text-muted" aria-hidden />
        </span>
      )}
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium">{mod.name}</p>
        <p className="truncate text-xs text-muted">{line}</p>
      </div>
      <div className="flex flex-wrap gap-1">
        {mod.from_modpack && <Badge className="bg-white/10">From modpack</Badge>}
        {typeBadge && <Badge className="bg-accent/15 text-accent">{typeBadge}</Badge>}
        {update?.latest && <Badge className="bg-warning/15 text-warning">Update: {update.latest.version_number}</Badge>}
      </div>
      {update && (
        <Button size="sm" variant="ghost" onClick={() => actions.onUpdate(mod)}>
          Update
        </Button>
      )}
      <Switch
        checked={mod.enabled}
        onChange={(enabled) => actions.onToggle(mod, enabled)}
        label={`Enabled: ${mod.name}`}
      />
      <button
        type="button"
        title="Open folder"
        aria-label="Open folder"
        onClick={() => actions.onFolder(mod)}
        className="rounded-lg p-2 text-muted hover:bg-white/10"
      >
        <FolderOpen className="h-4 w-4" aria-hidden />
      </button>
      <button
        type="button"
        title="Uninstall"
        aria-label="Uninstall"
        onClick={() => actions.onUninstall(mod)}
        className="rounded-lg p-2 text-muted hover:bg-danger/10 hover:text-danger"
      >
        <Trash2 className="h-4 w-4" aria-hidden />
      </button>
    </li>
  );
});
