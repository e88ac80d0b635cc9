"use client";
// The content browser: Modrinth searched by type, loader, version, sort and categories, an endless list of
// cards, and the install dialogs.
import Link from "next/link";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Boxes, Database, Image as ImageIcon, Package, Puzzle, Search, Sparkles, WifiOff, X } from "lucide-react";
import { failureText, type ModProject } from "@/lib/api";
import { useInfiniteModSearch, useInstallMod, useInstalledMods } from "@/lib/query/content";
import { useInstance, useInstances, useMinecraftVersions } from "@/lib/query/instances";
import { useNetworkStatus } from "@/lib/query/network";
import { useAppStore } from "@/lib/stores/app-store";
import { toast } from "@/lib/stores/toast-store";
import { useCountUp } from "@/lib/use-count-up";
import { cn } from "@/lib/cn";
import { GlassPanel } from "@/components/ui/controls";
import { ModCardSkeleton } from "@/components/ui/skeletons";
import { InstanceHeader } from "./instance-header";
import { InstallDialog, ModpackInstallDialog } from "./install-dialog";
import { ProjectCard, type ProjectHit } from "./project-card";
import { useModpackInstall } from "./use-modpack-install";
import {
  CARD_GROUP_SIZE,
  CATEGORIES_BY_TYPE,
  chipLabel,
  groupsOf,
  installedProjectIds,
  isOffline,
  LOADERS_BY_TYPE,
  loaderButtonLabel,
  PROJECT_TYPES,
  searchPlaceholder,
  searchQueryOf,
  SEARCH_DEBOUNCE_MS,
  SORTS,
} from "./rules";

const TYPE_ICONS = { mod: Puzzle, resourcepack: ImageIcon, shader: Sparkles, datapack: Database, modpack: Package };

// The nearest ancestor that scrolls, so the observer's margin applies to the area the list moves in.
function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const { overflowY } = getComputedStyle(p);
    if (overflowY === "auto" || overflowY === "scroll") return p;
  }
  return null;
}

// The value as it stood `ms` after its last change.
function useDebounced<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

export function ViewSwitch({ current }: { current: "browse" | "installed" }) {
  const base = "inline-flex h-9 items-center rounded-xl px-4 text-sm font-semibold";
  return (
    <div className="flex gap-2">
      {current === "browse" ? (
        <button type="button" disabled aria-current="page" className={cn(base, "btn-primary disabled:opacity-100")}>
          Browse
        </button>
      ) : (
        <Link prefetch={false} href="/mods" className={cn(base, "btn-ghost")}>
          Browse
        </Link>
      )}
      {current === "installed" ? (
        <button type="button" disabled aria-current="page" className={cn(base, "btn-primary disabled:opacity-100")}>
          Installed
        </button>
      ) : (
        <Link prefetch={false} href="/mods/installed" className={cn(base, "btn-ghost")}>
          Installed
        </Link>
      )}
    </div>
  );
}

// Cards a further page adds per frame: a page joins the list over a few frames, each with little to build.
const CARDS_PER_FRAME = 2;

// `list` as shown: a different list (a new search) at once; items appended to the same list a few per frame.
// Answers `list` itself once all of it is shown.
function useGrowingList<T>(list: readonly T[]): readonly T[] {
  const [shown, setShown] = useState(list.length);
  const [head, setHead] = useState(list[0]);
  if (list[0] !== head) {
    setHead(list[0]);
    setShown(list.length);
  }
  const complete = shown >= list.length;
  useEffect(() => {
    if (complete) return;
    const frame = requestAnimationFrame(() => setShown((n) => n + CARDS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [complete, shown]);
  return complete || list[0] !== head ? list : list.slice(0, shown);
}

const sameHits = (a: readonly ProjectHit[], b: readonly ProjectHit[]) =>
  a.length === b.length && a.every((hit, i) => hit === b[i]);

// One group of cards in its own grid; a group off screen is neither laid out nor painted.
const CardGroup = memo(
  function CardGroup({
    hits,
    installedIds,
    onInstall,
  }: {
    hits: ProjectHit[];
    installedIds: Set<string>;
    onInstall: (hit: ProjectHit) => void;
  }) {
    return (
      <div className="grid grid-cols-1 gap-4 [contain-intrinsic-size:auto_644px] [content-visibility:auto] md:grid-cols-2 xl:grid-cols-3">
        {hits.map((hit) => (
          <ProjectCard key={hit.id} hit={hit} installed={installedIds.has(hit.id)} onInstall={onInstall} />
        ))}
      </div>
    );
  },
  (prev, next) =>
    sameHits(prev.hits, next.hits) && prev.installedIds === next.installedIds && prev.onInstall === next.onInstall,
);

export function ContentBrowser() {
  const filters = useAppStore((s) => s.modFilters);
  const setFilters = useAppStore((s) => s.setModFilters);
  const selectedId = useAppStore((s) => s.selectedInstanceId);
  const select = useAppStore((s) => s.setSelectedInstanceId);
  const instances = useInstances();
  const instanceQuery = useInstance(selectedId);
  const instance = instanceQuery.data;
  const versions = useMinecraftVersions();
  const network = useNetworkStatus();
  const offline = isOffline(network.data);
  const installed = useInstalledMods(selectedId);
  const installMod = useInstallMod(selectedId);
  const installModpack = useModpackInstall();

  const [installing, setInstalling] = useState<ProjectHit | null>(null);
  const [modpack, setModpack] = useState<ProjectHit | null>(null);
  // Shown inside the open install dialog, else on the page.
  const [error, setError] = useState<string | null>(null);
  const closeDialogs = () => {
    setInstalling(null);
    setModpack(null);
    setError(null);
  };

  const text = useDebounced(filters.query, SEARCH_DEBOUNCE_MS);
  // The Mods tab searches with the instance's loader and version, which its entry in the list already holds: the
  // first search goes out without waiting for the instance's own (slower) answer.
  const listed = useMemo(() => instances.data?.find((i) => i.id === selectedId), [instances.data, selectedId]);
  const facets = instance ?? listed;
  const query = useMemo(() => searchQueryOf(filters, text, facets), [filters, text, facets]);
  // Wait while the instance is still being chosen, so the first visit does not search twice.
  const choosing = instances.isPending || (!selectedId && (instances.data?.length ?? 0) > 0);
  const search = useInfiniteModSearch(query, !offline && !choosing);
  const hits = useMemo(() => search.data?.pages.flatMap((p) => p.hits) ?? [], [search.data]);
  const shownHits = useGrowingList(hits);
  const settled = shownHits === hits;
  const groups = useMemo(() => groupsOf(shownHits, CARD_GROUP_SIZE), [shownHits]);
  const total = search.data?.pages[0]?.total_hits ?? 0;
  const shownTotal = useCountUp(total, 500);

  const installedIds = useMemo(() => installedProjectIds(installed.data ?? [], instance), [installed.data, instance]);

  // The next page is asked for when the trigger comes within 400px of the viewport, once the loaded cards are
  // shown (else the trigger would still sit where the last page ended).
  const trigger = useRef<HTMLDivElement>(null);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = search;
  useEffect(() => {
    const el = trigger.current;
    if (!el || !hasNextPage || !settled) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && !isFetchingNextPage) void fetchNextPage();
      },
      { root: scrollParent(el), rootMargin: "400px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, settled]);

  const onInstall = useCallback(
    (hit: ProjectHit) => {
      if (hit.project_type !== "modpack" && !instance) {
        setError("Select an instance first.");
        return;
      }
      setError(null);
      if (hit.project_type === "modpack") setModpack(hit);
      else setInstalling(hit);
    },
    [instance],
  );

  if (offline) {
    return (
      <div className="flex flex-col gap-6 p-6">
        <InstanceHeader />
        <GlassPanel className="flex flex-col items-center gap-2 p-10 text-center">
          <WifiOff className="h-8 w-8 text-muted" aria-hidden />
          <p className="font-semibold">You&apos;re offline.</p>
          <p className="text-sm text-muted">
            Connect to the internet to browse and install mods. Installed mods are still available on the Instances
            page.
          </p>
        </GlassPanel>
      </div>
    );
  }

  const type = filters.projectType;
  const loaders = LOADERS_BY_TYPE[type] ?? [];
  const categories = CATEGORIES_BY_TYPE[type] ?? [];
  const releases = ((versions.data ?? []) as { id: string; type: string }[]).filter((v) => v.type === "release");

  return (
    <div className="flex flex-col gap-6 p-6">
      <InstanceHeader />
      <ViewSwitch current="browse" />

      <div className="flex flex-col gap-4">
        <div role="group" aria-label="Project type" className="flex flex-wrap gap-2">
          {PROJECT_TYPES.map((t) => {
            const Icon = TYPE_ICONS[t.value] ?? Boxes;
            const active = t.value === type;
            return (
              <button
                key={t.value}
                type="button"
                aria-pressed={active}
                onClick={() => setFilters({ projectType: t.value, loader: "all", categories: [] })}
                className={cn(
                  "inline-flex items-center gap-2 rounded-xl px-4 py-2 text-sm font-semibold",
                  active ? "btn-primary" : "btn-ghost",
                )}
              >
                <Icon className="h-4 w-4" aria-hidden /> {t.label}
              </button>
            );
          })}
        </div>

        <div className="relative">
          <Search className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-muted" aria-hidden />
          <input
            type="search"
            aria-label="Search"
            value={filters.query}
            onChange={(e) => setFilters({ query: e.target.value })}
            placeholder={searchPlaceholder(type)}
            className="own-clear h-11 w-full rounded-xl border border-border bg-surface pr-10 pl-10 text-sm"
          />
          {filters.query !== "" && (
            <button
              type="button"
              title="Clear search"
              aria-label="Clear search"
              onClick={() => setFilters({ query: "" })}
              className="absolute top-1/2 right-3 -translate-y-1/2 text-muted hover:text-foreground"
            >
              <X className="h-4 w-4" aria-hidden />
            </button>
          )}
        </div>

        <div className="flex flex-wrap items-center gap-2">
          {loaders.length > 0 && (
            <div role="group" aria-label="Loader" className="flex flex-wrap gap-1">
              {loaders.map((l) => (
                <button
                  key={l}
                  type="button"
                  aria-pressed={filters.loader === l}
                  onClick={() => setFilters({ loader: l })}
                  className={cn(
                    "rounded-lg px-3 py-1.5 text-xs font-semibold",
                    filters.loader === l ? "btn-primary" : "btn-ghost",
                  )}
                >
                  {loaderButtonLabel(l)}
                </button>
              ))}
            </div>
          )}
          <select
            aria-label="Game version"
            value={filters.gameVersion}
            onChange={(e) => setFilters({ gameVersion: e.target.value })}
            className="h-9 rounded-lg border border-border bg-surface px-2 text-sm"
          >
            <option value="all">All versions</option>
            {releases.map((v) => (
              <option key={v.id} value={v.id}>
                {v.id}
              </option>
            ))}
          </select>
          <span className="flex-1" />
          <select
            aria-label="Sort"
            value={filters.sort}
            onChange={(e) => setFilters({ sort: e.target.value })}
            className="h-9 rounded-lg border border-border bg-surface px-2 text-sm"
          >
            {SORTS.map((s) => (
              <option key={s.value} value={s.value}>
                Sort: {s.label}
              </option>
            ))}
          </select>
        </div>

        {categories.length > 0 && (
          <div role="group" aria-label="Categories" className="flex flex-wrap gap-1.5">
            {categories.map((c) => {
              const on = filters.categories.includes(c);
              return (
                <button
                  key={c}
                  type="button"
                  aria-pressed={on}
                  onClick={() =>
                    setFilters({
                      categories: on ? filters.categories.filter((x) => x !== c) : [...filters.categories, c],
                    })
                  }
                  className={cn(
                    "rounded-full px-3 py-1 text-xs font-medium",
                    on ? "bg-accent text-accent-foreground" : "bg-white/5 text-muted hover:bg-white/10",
                  )}
                >
                  {chipLabel(c)}
                </button>
              );
            })}
          </div>
        )}
      </div>

      {error && !installing && !modpack && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}

      {!search.isPending && hits.length > 0 && (
        <p className="text-sm text-muted" data-testid="result-count">
          {shownTotal.toLocaleString()} results
        </p>
      )}

      {search.isPending ? (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
          {Array.from({ length: 8 }, (_, i) => (
            <ModCardSkeleton key={i} />
          ))}
        </div>
      ) : hits.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-16 text-center">
          <Search className="h-8 w-8 text-muted" aria-hidden />
          <p className="font-semibold">No results found</p>
          <p className="text-sm text-muted">Try a different search term or loosen the filters above.</p>
        </div>
      ) : (
        <div className="flex flex-col gap-4" data-testid="results">
          {groups.map((group, i) => (
            <CardGroup key={i} hits={group} installedIds={installedIds} onInstall={onInstall} />
          ))}
        </div>
      )}
      <div ref={trigger} aria-hidden className="h-px" />

      {installing && instance && (
        <InstallDialog
          project={installing as ModProject}
          instance={instance}
          source={installing.source}
          failure={error}
          onClose={closeDialogs}
          onConfirm={async (versionId, world) => {
            setError(null);
            try {
              await installMod.mutateAsync({
                instance_id: instance.id,
                project_id: installing.id,
                version_id: versionId,
                source: installing.source,
                project_type: installing.project_type,
                world,
              });
              toast.success(`Installed ${installing.name}.`);
              closeDialogs();
            } catch (e) {
              setError(failureText(e, "Install failed."));
            }
          }}
        />
      )}
      {modpack && (
        <ModpackInstallDialog
          project={modpack}
          source={modpack.source}
          failure={error}
          onClose={closeDialogs}
          onConfirm={async (versionId) => {
            setError(null);
            const outcome = await installModpack({ source: modpack.source, projectId: modpack.id, versionId });
            if (!outcome.instance) {
              setError(outcome.failure);
              return;
            }
            select(outcome.instance.id);
            toast.success(`Created "${outcome.instance.name}" from ${modpack.name}.`);
            closeDialogs();
          }}
        />
      )}
    </div>
  );
}
