"use client";
// A tab of the home page about the selected instance: its screenshots grouped by day, with paging, sort order,
// multiple selection, batch delete and the full-screen viewer.
import { useEffect, useMemo, useRef, useState } from "react";
import { ArrowUpDown, Check, FolderOpen, ImageIcon, X } from "lucide-react";
import { Button, Skeleton } from "@/components/ui/controls";
import type { MinecraftInstance, ScreenshotInfo } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { formatBytes } from "@/lib/format";
import { useDeleteScreenshots, useScreenshots } from "@/lib/query/worlds";
import { toast } from "@/lib/stores/toast-store";
import { assetUrl, ScreenshotViewer } from "./screenshot-viewer";
import {
  countText,
  dayLabel,
  groupByDay,
  neighbourAfterDelete,
  PAGE_SIZE,
  shotTime,
  sortShots,
  type ShotOrder,
} from "./screenshots-rules";

export { ScreenshotViewer } from "./screenshot-viewer";

// The nearest ancestor that scrolls, so that the observer's margin counts from what the user sees.
function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let node = el?.parentElement ?? null; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}

function ShowMore({ remaining, onMore }: { remaining: number; onMore: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const more = useRef(onMore);
  useEffect(() => {
    more.current = onMore;
  }, [onMore]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && more.current(), {
      root: scrollParent(el),
      rootMargin: "400px",
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [remaining]);
  return (
    <div ref={ref} className="flex justify-center">
      <Button variant="ghost" size="sm" onClick={onMore}>
        Show more ({remaining} remaining)
      </Button>
    </div>
  );
}

function Thumbnail({
  shot,
  selecting,
  selected,
  onPress,
}: {
  shot: ScreenshotInfo;
  selecting: boolean;
  selected: boolean;
  onPress: () => void;
}) {
  const time = shotTime(shot.taken_at);
  return (
    <button
      type="button"
      aria-label={`${selecting ? "Select" : "View"} screenshot from ${time}`}
      aria-pressed={selecting ? selected : undefined}
      onClick={onPress}
      className={cn(
        "group relative aspect-video overflow-hidden rounded-lg bg-white/5 outline-offset-2",
        selected && "ring-2 ring-accent",
      )}
    >
      <img
        src={assetUrl(shot.path)}
        alt=""
        loading="lazy"
        decoding="async"
        className="h-full w-full object-cover transition-transform group-hover:scale-105"
      />
      <span className="absolute inset-x-0 bottom-0 flex justify-between bg-gradient-to-t from-black/80 to-transparent px-2 py-1 text-[10px] text-white opacity-0 transition-opacity group-hover:opacity-100">
        <span>{time}</span>
        <span>{formatBytes(shot.size_bytes)}</span>
      </span>
      {selecting && (
        <span
          aria-hidden
          className={cn(
            "absolute right-1.5 top-1.5 flex h-5 w-5 items-center justify-center rounded-full border-2",
            selected ? "border-accent bg-accent text-white" : "border-white/70 bg-black/30",
          )}
        >
          {selected && <Check size={12} />}
        </span>
      )}
    </button>
  );
}

// Sort, paging, selection and the viewer start afresh for another instance.
export function ScreenshotsPanel({ instance }: { instance: MinecraftInstance }) {
  return <Gallery key={instance.id} instance={instance} />;
}

function Gallery({ instance }: { instance: MinecraftInstance }) {
  const screenshots = useScreenshots(instance.id);
  const batchDelete = useDeleteScreenshots(instance.id);
  const [order, setOrder] = useState<ShotOrder>("newest");
  const [visible, setVisible] = useState(PAGE_SIZE);
  const [viewing, setViewing] = useState<string | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [confirming, setConfirming] = useState(false);

  const shots = useMemo(() => screenshots.data ?? [], [screenshots.data]);
  const sorted = useMemo(() => sortShots(shots, order), [shots, order]);
  const groups = useMemo(() => groupByDay(sorted.slice(0, visible)), [sorted, visible]);
  const totalBytes = useMemo(() => shots.reduce((sum, s) => sum + s.size_bytes, 0), [shots]);
  const remaining = sorted.length - visible;
  const viewIndex = viewing === null ? -1 : sorted.findIndex((s) => s.filename === viewing);

  const leaveSelection = () => {
    setSelecting(false);
    setSelected(new Set());
    setConfirming(false);
  };
  const toggle = (filename: string) =>
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(filename)) next.delete(filename);
      else next.add(filename);
      return next;
    });
  const deleteSelected = async () => {
    const names = sorted.filter((s) => selected.has(s.filename)).map((s) => s.filename);
    let outcome = { deleted: 0, failed: names.length };
    try {
      outcome = await batchDelete.mutateAsync(names);
    } catch {
      // Counted as failed above.
    }
    if (outcome.deleted > 0) toast.success(`Deleted ${countText(outcome.deleted, "screenshot")}.`);
    if (outcome.failed > 0) toast.error(`Couldn't delete ${countText(outcome.failed, "screenshot")}.`);
    leaveSelection();
  };
  const deleteFromViewer = async (shot: ScreenshotInfo) => {
    const next = neighbourAfterDelete(sorted, sorted.indexOf(shot));
    let failed = true;
    try {
      failed = (await batchDelete.mutateAsync([shot.filename])).failed > 0;
    } catch {
      // Reported below.
    }
    if (failed) {
      toast.error("Couldn't delete that screenshot.");
      return;
    }
    setViewing(next);
    toast.success("Screenshot deleted.");
  };
  const openFolder = () => {
    getHost()
      .shell.open(`${instance.game_dir}/screenshots`)
      .catch(() => toast.error("Couldn't open that folder."));
  };

  const k = selected.size;
  return (
    <section aria-label="Screenshots" className="space-y-3">
      <header className="flex flex-wrap items-center gap-2">
        <div className="mr-auto">
          <h3 className="text-sm font-semibold">Screenshots</h3>
          {shots.length > 0 && (
            <p className="text-xs text-muted">
              {countText(shots.length, "screenshot")} · {formatBytes(totalBytes)}
            </p>
          )}
        </div>
        {shots.length >= 2 && !selecting && (
          <Button variant="ghost" size="sm" onClick={() => setOrder(order === "newest" ? "oldest" : "newest")}>
            <ArrowUpDown size={14} /> {order === "newest" ? "Newest first" : "Oldest first"}
          </Button>
        )}
        {shots.length > 0 &&
          (selecting ? (
            <Button variant="ghost" size="sm" onClick={leaveSelection}>
              <X size={14} /> Cancel
            </Button>
          ) : (
            <Button variant="ghost" size="sm" onClick={() => setSelecting(true)}>
              <Check size={14} /> Select
            </Button>
          ))}
        <Button variant="ghost" size="sm" onClick={openFolder}>
          <FolderOpen size={14} /> Open folder
        </Button>
      </header>

      {selecting && (
        <div className="flex flex-wrap items-center gap-2 rounded-xl bg-white/5 px-3 py-2 text-sm">
          <span className="font-semibold">{k} selected</span>
          <Button variant="ghost" size="sm" onClick={() => setSelected(new Set(shots.map((s) => s.filename)))}>
            Select all
          </Button>
          {k > 0 && (
            <Button variant="ghost" size="sm" onClick={() => setSelected(new Set())}>
              Clear
            </Button>
          )}
          <div className="ml-auto flex items-center gap-2">
            {confirming ? (
              <>
                <span>Delete {k} permanently?</span>
                <Button variant="danger" size="sm" disabled={batchDelete.isPending} onClick={deleteSelected}>
                  {batchDelete.isPending ? "Deleting..." : "Delete"}
                </Button>
                <Button variant="ghost" size="sm" disabled={batchDelete.isPending} onClick={() => setConfirming(false)}>
                  Back
                </Button>
              </>
            ) : (
              <Button variant="danger" size="sm" disabled={k === 0} onClick={() => setConfirming(true)}>
                Delete selected
              </Button>
            )}
          </div>
        </div>
      )}

      {screenshots.isPending && !!instance.id ? (
        <div className="grid grid-cols-4 gap-2">
          {Array.from({ length: 8 }, (_, i) => (
            <Skeleton key={i} className="aspect-video" />
          ))}
        </div>
      ) : shots.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-8 text-center">
          <ImageIcon size={28} className="text-muted" aria-hidden />
          <p className="text-sm font-semibold">No screenshots yet</p>
          <p className="text-xs text-muted">Press F2 in game. Screenshots from this instance show up here.</p>
        </div>
      ) : (
        <>
          {groups.map((group) => (
            <div key={group.key} className="space-y-2">
              <h4 className="text-xs font-semibold text-muted">
                {dayLabel(group.key)} <span className="opacity-60">({group.shots.length})</span>
              </h4>
              <div className="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-2">
                {group.shots.map((shot) => (
                  <Thumbnail
                    key={shot.filename}
                    shot={shot}
                    selecting={selecting}
                    selected={selected.has(shot.filename)}
                    onPress={() => (selecting ? toggle(shot.filename) : setViewing(shot.filename))}
                  />
                ))}
              </div>
            </div>
          ))}
          {remaining > 0 && <ShowMore remaining={remaining} onMore={() => setVisible((n) => n + PAGE_SIZE)} />}
        </>
      )}

      {viewIndex >= 0 && (
        <ScreenshotViewer
          shots={sorted}
          index={viewIndex}
          onIndexChange={(i) => setViewing(sorted[i]?.filename ?? null)}
          onClose={() => setViewing(null)}
          onDelete={deleteFromViewer}
        />
      )}
    </section>
  );
}
