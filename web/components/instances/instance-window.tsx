"use client";
// The instances of the page as a window over the whole list: the rows near the screen are built and the rest
// are stand-ins of their height, so a list of hundreds shows at once and scrolls like a short one. A card holding
// the focus (its menu or one of its dialogs open) stays built wherever the list moves it.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import type { MinecraftInstance } from "@/lib/api";
import { InstanceCard, InstanceRow } from "./instance-card";
import { InstanceFocusContext } from "./instances-context";
import { sameRows, windowRows, type BlockWindow, type WindowShape } from "./window-layout";

export type View = "grid" | "list";

export interface InstanceBlock {
  key: string;
  // A group's header, or null for the list shown ungrouped.
  header: { name: string; label: string; count: number; collapsed: boolean } | null;
  instances: MinecraftInstance[];
}

// How far beyond the screen rows are built, in pixels.
const OVERSCAN = 400;

// The gaps the classes below set (gap-4 and gap-2 between rows, gap-3 under a header, gap-6 between groups) and
// first guesses at a row's and a header's height until one is measured.
const SHAPES = { grid: { row: 300, gap: 16 }, list: { row: 56, gap: 8 } } as const;
const HEADER_GAP = 12;
const BLOCK_GAP = 24;
const HEADER_GUESS = 20;

// The grid's columns as its classes set them: 1, 2 from 40rem, 3 from 64rem wide.
const WIDE = "(min-width: 64rem)";
const MEDIUM = "(min-width: 40rem)";
// Made once: the window reads the column count on every render.
let queries: { wide: MediaQueryList; medium: MediaQueryList } | null = null;
const widthQueries = () => (queries ??= { wide: window.matchMedia(WIDE), medium: window.matchMedia(MEDIUM) });
function subscribeWidth(notify: () => void) {
  const { wide, medium } = widthQueries();
  [wide, medium].forEach((q) => q.addEventListener("change", notify));
  return () => [wide, medium].forEach((q) => q.removeEventListener("change", notify));
}
const gridColumns = () => {
  const { wide, medium } = widthQueries();
  return wide.matches ? 3 : medium.matches ? 2 : 1;
};

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

// Where the list sits in its scroller's content and how high the scroller's view is, read after layout; a scroll
// then finds the band without asking for a layout.
interface Placement {
  offset: number;
  height: number;
}
function placementOf(list: HTMLElement, scroller: HTMLElement | null): Placement {
  if (!scroller) return { offset: list.getBoundingClientRect().top + window.scrollY, height: window.innerHeight };
  const offset = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  return { offset, height: scroller.clientHeight };
}

// The part of the list on screen, widened by the overscan, in the list's own coordinates.
function bandOf(scroller: HTMLElement | null, at: Placement): [number, number] {
  const y = (scroller ? scroller.scrollTop : window.scrollY) - at.offset;
  return [y - OVERSCAN, y + at.height + OVERSCAN];
}

function positionOf(blocks: readonly InstanceBlock[], id: string | null) {
  if (!id) return null;
  for (let block = 0; block < blocks.length; block++) {
    const index = blocks[block].instances.findIndex((i) => i.id === id);
    if (index >= 0) return { block, index };
  }
  return null;
}

function Items({
  blockKey,
  instances,
  win,
  columns,
  view,
  selectedId,
}: {
  blockKey: string;
  instances: MinecraftInstance[];
  win: BlockWindow;
  columns: number;
  view: View;
  selectedId: string | null;
}) {
  const built = instances.slice(win.first * columns, win.end * columns);
  return (
    <div
      data-block={blockKey}
      data-first-row={win.first}
      className={view === "grid" ? "grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3" : "flex flex-col gap-2"}
    >
      {win.before !== null && <div aria-hidden className="col-span-full" style={{ height: win.before }} />}
      {built.map((i) =>
        view === "grid" ? (
          <InstanceCard key={i.id} instance={i} selected={i.id === selectedId} />
        ) : (
          <InstanceRow key={i.id} instance={i} selected={i.id === selectedId} />
        ),
      )}
      {win.after !== null && <div aria-hidden className="col-span-full" style={{ height: win.after }} />}
    </div>
  );
}

// Row heights measured while built, by block and row, for one view and column count; the header's height.
interface Heights {
  layout: string;
  rows: ReadonlyMap<string, number>;
  header: number | null;
}

const rowKey = (block: string, row: number) => `${block}:${row}`;

// The height most rows measured: rows not built yet are guessed at it, and rows built next in the same stretch of
// the list usually have it, so building them rarely moves anything.
function commonHeight(rows: ReadonlyMap<string, number>): number | null {
  const seen = new Map<number, number>();
  let best: number | null = null;
  let most = 0;
  rows.forEach((h) => {
    const n = (seen.get(h) ?? 0) + 1;
    seen.set(h, n);
    if (n > most) [best, most] = [h, n];
  });
  return best;
}

// The table with the measures that differ from it, or the same table when none does.
function withMeasures(table: Heights, rows: [string, number][], header: number | null): Heights {
  const changed = rows.filter(([key, h]) => Math.abs((table.rows.get(key) ?? -1) - h) >= 1);
  const headerChanged = header !== null && header !== table.header;
  if (changed.length === 0 && !headerChanged) return table;
  const next = new Map(table.rows);
  for (const [key, h] of changed) next.set(key, h);
  return { layout: table.layout, rows: next, header: headerChanged ? header : table.header };
}

export const InstanceWindow = memo(function InstanceWindow({
  blocks,
  view,
  selectedId,
  onToggleGroup,
}: {
  blocks: InstanceBlock[];
  view: View;
  selectedId: string | null;
  onToggleGroup: (name: string) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const width = useSyncExternalStore(subscribeWidth, gridColumns, () => 3);
  const columns = view === "grid" ? width : 1;
  const grouped = blocks.some((b) => b.header !== null);

  const layout = `${view}:${columns}`;
  const [table, setTable] = useState<Heights>({ layout, rows: new Map(), header: null });
  // A new view or column count starts over.
  const heights = table.layout === layout ? table : { layout, rows: new Map<string, number>(), header: table.header };
  const estimate = useMemo(() => commonHeight(heights.rows) ?? SHAPES[view].row, [heights.rows, view]);

  const shape = useMemo<WindowShape>(
    () => ({
      columns,
      gap: SHAPES[view].gap,
      header: grouped ? (heights.header ?? HEADER_GUESS) : 0,
      headerGap: grouped ? HEADER_GAP : 0,
      blockGap: grouped ? BLOCK_GAP : 0,
    }),
    [columns, view, grouped, heights.header],
  );
  const counts = useMemo(() => blocks.map((b) => b.instances.length), [blocks]);
  const rowHeight = useCallback(
    (block: number, row: number) => heights.rows.get(rowKey(blocks[block].key, row)) ?? estimate,
    [heights.rows, blocks, estimate],
  );

  // The instance whose card holds the focus.
  const [held, setHeld] = useState<string | null>(null);
  const onFocusChange = useCallback(
    (id: string, inside: boolean) => setHeld((h) => (inside ? id : h === id ? null : h)),
    [],
  );
  const keep = useMemo(() => positionOf(blocks, held), [blocks, held]);

  const [band, setBand] = useState<[number, number]>(() => [
    -OVERSCAN,
    (typeof window === "undefined" ? 1000 : window.innerHeight) + OVERSCAN,
  ]);
  const windows = windowRows(counts, shape, rowHeight, band[0], band[1], keep);

  // What the scroll handler compares against: a new band is kept only when it builds other rows.
  const latest = useRef({ counts, shape, rowHeight, keep, windows });
  useLayoutEffect(() => {
    latest.current = { counts, shape, rowHeight, keep, windows };
  });

  // Keeps the heights of the rows built; a change draws the list again. The list changes size whenever a built
  // row's height differs from the one it was laid out with.
  const measure = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const rows: [string, number][] = [];
    el.querySelectorAll<HTMLElement>("[data-first-row]").forEach((grid) => {
      const block = grid.dataset.block ?? "";
      const first = Number(grid.dataset.firstRow);
      const items = grid.querySelectorAll<HTMLElement>(":scope > [data-instance-id]");
      for (let k = 0; k * columns < items.length; k++) rows.push([rowKey(block, first + k), items[k * columns].offsetHeight]);
    });
    const header = el.querySelector<HTMLElement>("[data-group-header]")?.offsetHeight ?? null;
    setTable((t) => withMeasures(t.layout === layout ? t : { layout, rows: new Map(), header: t.header }, rows, header));
  }, [columns, layout]);

  // Follows the scroll and the list's size.
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const scroller = scrollParent(el);
    let at = placementOf(el, scroller);
    const follow = () => {
      const next = bandOf(scroller, at);
      const { counts, shape, rowHeight, keep, windows } = latest.current;
      // Built in a task of its own after the frame that scrolled, not inside it: the overscan has the rows near the
      // screen built already, so that frame needs none of the new ones.
      if (!sameRows(windows, windowRows(counts, shape, rowHeight, next[0], next[1], keep))) setBand(next);
    };
    const placed = () => {
      at = placementOf(el, scroller);
      follow();
    };
    // The list, the scroller's view and whatever holds the list above it (a header panel that grows).
    const resized = new ResizeObserver(() => {
      measure();
      placed();
    });
    resized.observe(el);
    if (scroller) {
      resized.observe(scroller);
      for (const child of scroller.children) resized.observe(child);
    }
    const target = scroller ?? window;
    target.addEventListener("scroll", follow, { passive: true });
    window.addEventListener("resize", placed);
    return () => {
      resized.disconnect();
      target.removeEventListener("scroll", follow);
      window.removeEventListener("resize", placed);
    };
  }, [measure]);

  return (
    <InstanceFocusContext.Provider value={onFocusChange}>
      <div ref={list} className={grouped ? "flex flex-col gap-6" : undefined}>
        {blocks.map((block, i) => {
          const items = (
            <Items
              blockKey={block.key}
              instances={block.instances}
              win={windows[i]}
              columns={columns}
              view={view}
              selectedId={selectedId}
            />
          );
          if (!block.header) return <div key={block.key}>{items}</div>;
          const { name, label, count, collapsed } = block.header;
          return (
            <section key={block.key} className="flex flex-col gap-3">
              <button
                type="button"
                data-group-header
                aria-expanded={!collapsed}
                onClick={() => onToggleGroup(name)}
                className="flex items-center gap-1.5 self-start text-sm font-semibold text-muted hover:text-foreground"
              >
                {collapsed ? <ChevronRight size={16} aria-hidden /> : <ChevronDown size={16} aria-hidden />}
                <span>{label}</span>
                <span>({count})</span>
              </button>
              {block.instances.length > 0 && items}
            </section>
          );
        })}
      </div>
    </InstanceFocusContext.Provider>
  );
});
