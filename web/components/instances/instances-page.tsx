"use client";
// The instances page: counters, search, sort and view, the instances as cards or rows (in groups when any
// instance names one), the create and import dialogs, and the one open dialog of an instance.
import { useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { LayoutGrid, Layers, List, Search } from "lucide-react";
import { Button, GlassPanel } from "@/components/ui/controls";
import { InstanceCardSkeleton } from "@/components/ui/skeletons";
import { cn } from "@/lib/cn";
import { instanceListView, visibleGroup, type SortMode } from "@/lib/instance-list";
import { useInstances } from "@/lib/query/instances";
import { useRunningInstances } from "@/lib/query/launch";
import { useNetworkStatus } from "@/lib/query/network";
import { loadPersistedInstanceId, useAppStore } from "@/lib/stores/app-store";
import { useCountUp } from "@/lib/use-count-up";
import { CreateInstanceDialog } from "./create-instance-dialog";
import { ImportInstancesDialog } from "./import-instances-dialog";
import { InstanceDialogsHost } from "./instance-dialogs";
import { InstanceWindow, type InstanceBlock, type View } from "./instance-window";
import { InstancesPageContext } from "./instances-context";

export function InstancesPage() {
  const instances = useInstances();
  const running = useRunningInstances();
  const network = useNetworkStatus();
  const selectedId = useAppStore((s) => s.selectedInstanceId);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortMode>("recent");
  const [view, setView] = useState<View>("grid");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const [importing, setImporting] = useState(false);

  // A new document starts with the selection its browser storage remembers.
  useEffect(() => {
    if (useAppStore.getState().selectedInstanceId !== null) return;
    const stored = loadPersistedInstanceId();
    if (stored) useAppStore.setState({ selectedInstanceId: stored });
  }, []);

  const all = useMemo(() => instances.data ?? [], [instances.data]);
  const listView = useMemo(() => instanceListView(all, search, sort), [all, search, sort]);
  const count = useCountUp(all.length);
  const favorites = all.filter((i) => i.favorite).length;
  const online = network.data?.state === "online" && !network.data.always_offline;
  const facts = useMemo(() => ({ running, online }), [running, online]);

  const blocks = useMemo<InstanceBlock[]>(
    () =>
      listView.groups
        ? listView.groups.map((g) => {
            const group = visibleGroup(g, collapsed);
            return {
              key: `group:${g.name}`,
              header: { name: g.name, label: group.label, count: group.count, collapsed: group.collapsed },
              instances: group.instances,
            };
          })
        : [{ key: "all", header: null, instances: listView.shown }],
    [listView, collapsed],
  );

  const toggleGroup = useCallback(
    (name: string) =>
      setCollapsed((c) => {
        const next = new Set(c);
        if (next.has(name)) next.delete(name);
        else next.add(name);
        return next;
      }),
    [],
  );

  let body: ReactNode;
  if (instances.isLoading) {
    body = (
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3">
        {Array.from({ length: 6 }, (_, i) => (
          <InstanceCardSkeleton key={i} />
        ))}
      </div>
    );
  } else if (all.length === 0) {
    body = (
      <GlassPanel className="flex flex-col items-center gap-3 p-10 text-center">
        <Layers size={32} className="text-muted" aria-hidden />
        <p className="text-lg font-bold">No instances yet</p>
        <p className="text-sm text-muted">Create one to get started, or install a modpack from the Mods page.</p>
        <Button onClick={() => setCreating(true)}>New instance</Button>
      </GlassPanel>
    );
  } else if (listView.shown.length === 0) {
    body = (
      <GlassPanel className="p-8 text-center text-sm text-muted">No instances match &quot;{search}&quot;.</GlassPanel>
    );
  } else {
    body = <InstanceWindow blocks={blocks} view={view} selectedId={selectedId} onToggleGroup={toggleGroup} />;
  }

  return (
    <InstancesPageContext.Provider value={facts}>
      <InstanceDialogsHost instances={all}>
        <div className="flex flex-col gap-5 p-6">
          <GlassPanel className="flex flex-wrap items-center gap-4 p-5">
            <span className="flex h-11 w-11 items-center justify-center rounded-xl bg-accent/15 text-accent">
              <Layers size={22} aria-hidden />
            </span>
            <div className="min-w-0 flex-1">
              <h1 className="text-xl font-bold">Instances</h1>
              <p className="flex items-center gap-1.5 text-sm text-muted" data-testid="instance-counters">
                <span>{count} total</span>
                {favorites > 0 && <span>· {favorites} favorited</span>}
                {running.size > 0 && (
                  <span className="flex items-center gap-1.5">
                    · <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-success" aria-hidden />
                    {running.size} running
                  </span>
                )}
              </p>
            </div>
            <Button variant="ghost" onClick={() => setImporting(true)}>
              Import from launcher
            </Button>
            <Button onClick={() => setCreating(true)}>New instance</Button>
          </GlassPanel>
          {instances.isSuccess && all.length > 0 && (
            <div className="flex flex-wrap items-center gap-3">
              <div className="relative min-w-[220px] flex-1">
                <Search size={15} className="absolute left-3 top-1/2 -translate-y-1/2 text-muted" aria-hidden />
                <input
                  type="search"
                  aria-label="Search instances"
                  placeholder="Search instances..."
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                  className="glass-input h-10 w-full rounded-xl pl-9 pr-3 text-sm outline-none"
                />
              </div>
              <div className="flex rounded-xl border border-border p-0.5">
                {(
                  [
                    ["grid", "Grid view", LayoutGrid],
                    ["list", "List view", List],
                  ] as const
                ).map(([id, title, Icon]) => (
                  <button
                    key={id}
                    type="button"
                    title={title}
                    aria-label={title}
                    aria-pressed={view === id}
                    onClick={() => setView(id)}
                    className={cn(
                      "flex h-9 w-9 items-center justify-center rounded-lg",
                      view === id ? "bg-white/10 text-foreground" : "text-muted hover:text-foreground",
                    )}
                  >
                    <Icon size={16} />
                  </button>
                ))}
              </div>
              <select
                aria-label="Sort"
                value={sort}
                onChange={(e) => setSort(e.target.value as SortMode)}
                className="glass-input h-10 rounded-xl px-3 text-sm outline-none"
              >
                <option value="recent">Sort: Recently played</option>
                <option value="name">Sort: Name</option>
                <option value="created">Sort: Newest</option>
              </select>
            </div>
          )}
          {body}
        </div>
        {creating && <CreateInstanceDialog onClose={() => setCreating(false)} />}
        {importing && <ImportInstancesDialog onClose={() => setImporting(false)} />}
      </InstanceDialogsHost>
    </InstancesPageContext.Provider>
  );
}
