"use client";
// The content installed in the selected instance: switches, folders, removal, updates, untracked files, a drop
// zone that identifies files, profiles, the resource-pack order and collection imports.
import { useCallback, useEffect, useMemo, useState, type DragEvent } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { RefreshCw, Upload } from "lucide-react";
import {
  api,
  failureText,
  type ContentToggleOutcome,
  type InstalledMod,
  type UntrackedScanResult,
  type UpdateCheckEntry,
} from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { cn } from "@/lib/cn";
import { contentDirByType } from "@/lib/format";
import {
  contentEffects,
  useIdentifyModBytes,
  useIdentifyModFile,
  useInstallMod,
  useInstalledMods,
  useModUpdates,
  useScanUntrackedMods,
  useSetModEnabled,
  useSetModsEnabled,
  useUninstallMod,
} from "@/lib/query/content";
import { useInstance } from "@/lib/query/instances";
import { useNetworkStatus } from "@/lib/query/network";
import { useAppStore } from "@/lib/stores/app-store";
import { toast } from "@/lib/stores/toast-store";
import { Button } from "@/components/ui/controls";
import { DialogFrame, DialogHeading } from "@/components/ui/dialog-frame";
import { CollectionImportDialog } from "./collection-import-dialog";
import { ViewSwitch } from "./content-browser";
import { InstanceHeader } from "./instance-header";
import { InstalledList, type InstalledCardActions } from "./installed-list";
import { ModProfilesPanel } from "./mod-profiles-panel";
import { ResourcePackOrderPanel } from "./resource-pack-order-panel";
import { bulkDoneText, bulkFailureText, plural, sortInstalled, type BulkVerb } from "./rules";
import { UpdateVersionDialog } from "./update-version-dialog";

const EMPTY: InstalledMod[] = [];

// Runs `action` for each item in turn; answers the names that failed and how many succeeded (an action that
// answers false had nothing to do and is not counted).
export async function runEach<T extends { name: string }>(
  items: readonly T[],
  action: (item: T) => Promise<unknown>,
): Promise<{ done: number; failed: string[] }> {
  const failed: string[] = [];
  let done = 0;
  for (const item of items) {
    try {
      if ((await action(item)) !== false) done++;
    } catch {
      failed.push(item.name);
    }
  }
  return { done, failed };
}

// Turns every item on or off with one call; answers as runEach does (a call that fails fails every item), done
// counting only the items whose state changed.
export async function toggleEach<T extends { id: string; name: string }>(
  items: readonly T[],
  enabled: boolean,
  call: (changes: { mod_id: string; enabled: boolean }[]) => Promise<ContentToggleOutcome[]>,
): Promise<{ done: number; failed: string[] }> {
  let outcomes: ContentToggleOutcome[];
  try {
    outcomes = await call(items.map((item) => ({ mod_id: item.id, enabled })));
  } catch {
    return { done: 0, failed: items.map((item) => item.name) };
  }
  const failed = items.filter((_, i) => outcomes[i]?.error !== null).map((item) => item.name);
  const done = outcomes.filter((outcome) => outcome.error === null && outcome.changed).length;
  return { done, failed };
}

export function InstalledContent() {
  const qc = useQueryClient();
  const selectedId = useAppStore((s) => s.selectedInstanceId);
  const instance = useInstance(selectedId).data;
  const installed = useInstalledMods(selectedId);
  const network = useNetworkStatus();
  const online = network.data?.state === "online" && !network.data.always_offline;
  const updates = useModUpdates(selectedId, online);
  const setEnabled = useSetModEnabled(selectedId);
  const setManyEnabled = useSetModsEnabled(selectedId);
  const uninstall = useUninstallMod(selectedId);
  const installMod = useInstallMod(selectedId);
  const identifyBytes = useIdentifyModBytes(selectedId);
  const identifyFile = useIdentifyModFile(selectedId);
  const scan = useScanUntrackedMods(selectedId);

  const [error, setError] = useState<string | null>(null);
  const [updateAllOpen, setUpdateAllOpen] = useState(false);
  const [updatingAll, setUpdatingAll] = useState(false);
  const [collectionOpen, setCollectionOpen] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [scanResult, setScanResult] = useState<UntrackedScanResult | null>(null);
  const [sort, setSort] = useState<"date" | "name">("date");
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [updating, setUpdating] = useState<InstalledMod | null>(null);
  // The last failed update of the open update dialog, shown inside it.
  const [updateFailure, setUpdateFailure] = useState<string | null>(null);
  const [bulkRunning, setBulkRunning] = useState(false);

  // A file dropped anywhere but the drop zone must not navigate the window.
  useEffect(() => {
    const stop = (e: globalThis.DragEvent) => e.preventDefault();
    window.addEventListener("dragover", stop);
    window.addEventListener("drop", stop);
    return () => {
      window.removeEventListener("dragover", stop);
      window.removeEventListener("drop", stop);
    };
  }, []);

  const mods = installed.data ?? EMPTY;
  const shown = useMemo(() => sortInstalled(mods, sort), [mods, sort]);
  const updateEntries = useMemo(
    () => ((updates.data ?? []) as UpdateCheckEntry[]).filter((e) => e.latest),
    [updates.data],
  );
  const updateById = useMemo(() => new Map(updateEntries.map((e) => [e.installed.id, e])), [updateEntries]);
  const chosen = shown.filter((m) => selected.has(m.id));
  const allSelected = shown.length > 0 && shown.every((m) => selected.has(m.id));

  const gameDir = instance?.game_dir;
  const openFolder = useCallback(
    (mod: InstalledMod) => {
      if (!gameDir) return;
      const path =
        mod.project_type === "datapack" && mod.world
          ? `${gameDir}/saves/${mod.world}/datapacks`
          : `${gameDir}/${contentDirByType[mod.project_type] ?? "mods"}`;
      getHost().shell.open(path).catch(() => undefined);
    },
    [gameDir],
  );

  const identified = (mod: InstalledMod) => toast.success(`Identified ${mod.name}.`);
  const notIdentified = (e: unknown) => toast.error(failureText(e, "Couldn't identify that file."));

  const onDrop = async (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    setDragging(false);
    const file = e.dataTransfer.files[0];
    if (!file) return;
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      identified(await identifyBytes.mutateAsync(bytes));
    } catch (err) {
      notIdentified(err);
    }
  };

  const browse = async () => {
    let path: string | null;
    try {
      path = await getHost().dialog.open({ filters: [{ name: "Mod or content file", extensions: ["jar", "zip"] }] });
    } catch {
      return;
    }
    if (!path) return;
    try {
      identified(await identifyFile.mutateAsync(path));
    } catch (err) {
      notIdentified(err);
    }
  };

  const runScan = async () => {
    try {
      setScanResult(await scan.mutateAsync(undefined));
    } catch (e) {
      setError(failureText(e, "Couldn't scan for untracked files."));
    }
  };

  // Enable and disable are one call for the whole selection; the others one call at a time. The list is
  // refreshed once, at the end.
  const bulk = async (verb: BulkVerb) => {
    const items = chosen;
    setBulkRunning(true);
    setError(null);
    let result: { done: number; failed: string[] };
    if (verb === "enable" || verb === "disable") {
      result = await toggleEach(items, verb === "enable", setManyEnabled.mutateAsync);
    } else {
      result = await runEach(items, async (mod) => {
        if (verb === "uninstall") await api.mods.uninstall(selectedId, mod.id);
        else if (updateById.has(mod.id)) await api.mods.update(selectedId, mod.id);
        else return false;
      });
      await (verb === "update" ? contentEffects.installed(qc, selectedId) : contentEffects.changed(qc, selectedId));
    }
    const { done, failed } = result;
    setBulkRunning(false);
    setSelected(new Set());
    if (failed.length > 0) setError(bulkFailureText(verb, failed));
    if (done > 0) toast.success(bulkDoneText(verb, done));
  };

  const updateAll = async () => {
    setUpdatingAll(true);
    const { done, failed } = await runEach(
      updateEntries.map((e) => e.installed),
      (mod) => api.mods.update(selectedId, mod.id),
    );
    await contentEffects.installed(qc, selectedId);
    setUpdatingAll(false);
    setUpdateAllOpen(false);
    if (failed.length > 0) setError(bulkFailureText("update", failed));
    if (done > 0) toast.success(`Updated ${plural(done, "mod")}.`);
  };

  // Stable handlers, so a change to one item (or to the selection) renders only the cards it touches.
  const onSelect = useCallback(
    (id: string) =>
      setSelected((set) => {
        const next = new Set(set);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  const { mutate: mutateEnabled } = setEnabled;
  const { mutate: mutateUninstall } = uninstall;
  const actions = useMemo<InstalledCardActions>(
    () => ({
      onSelect,
      onToggle: (mod, enabled) => mutateEnabled({ modId: mod.id, enabled }),
      onFolder: openFolder,
      onUninstall: (mod) => mutateUninstall(mod.id),
      onUpdate: (mod) => {
        setUpdateFailure(null);
        setUpdating(mod);
      },
    }),
    [onSelect, mutateEnabled, openFolder, mutateUninstall],
  );

  return (
    <div className="flex flex-col gap-6 p-6 pb-28">
      <InstanceHeader />
      <div className="flex flex-wrap items-center gap-2">
        <ViewSwitch current="installed" />
        <span className="flex-1" />
        {selectedId && (
          <>
            <Button
              variant="ghost"
              size="sm"
              onClick={runScan}
              disabled={scan.isPending || !online}
              title={online ? undefined : "Scanning needs a connection to look files up on Modrinth."}
            >
              <RefreshCw className={cn("h-4 w-4", scan.isPending && "animate-spin")} aria-hidden /> Scan for untracked
              files
            </Button>
            <Button variant="ghost" size="sm" onClick={() => setCollectionOpen(true)}>
              Import collection
            </Button>
          </>
        )}
        {updateEntries.length > 0 && (
          <Button size="sm" onClick={() => setUpdateAllOpen(true)} disabled={updatingAll}>
            Update all ({updateEntries.length})
          </Button>
        )}
      </div>

      {selectedId && (
        <div
          data-testid="drop-zone"
          onDragOver={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
          className={cn(
            "flex items-center justify-center gap-3 rounded-2xl border-2 border-dashed p-5 text-sm text-muted transition-colors",
            dragging ? "border-accent bg-accent/10 text-foreground" : "border-border",
          )}
        >
          <Upload className="h-5 w-5" aria-hidden />
          <span>Drop a mod/resourcepack/shaderpack file here to identify and add it</span>
          <Button variant="ghost" size="sm" onClick={browse}>
            or browse...
          </Button>
        </div>
      )}

      {!online && (
        <p className="text-sm text-warning">You&apos;re offline — update information may be unavailable or out of date.</p>
      )}
      {error && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}

      {selectedId && (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          <ModProfilesPanel instanceId={selectedId} installedMods={mods} />
          <ResourcePackOrderPanel instanceId={selectedId} installedMods={mods} />
        </div>
      )}

      {selectedId && installed.isPending ? (
        <p className="text-sm text-muted">Loading...</p>
      ) : mods.length > 0 ? (
        <div className="flex flex-col gap-3">
          <div className="flex items-center justify-between">
            <label className="flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                checked={allSelected}
                onChange={(e) => setSelected(e.target.checked ? new Set(shown.map((m) => m.id)) : new Set())}
              />
              Select all
            </label>
            <select
              aria-label="Sort"
              value={sort}
              onChange={(e) => setSort(e.target.value as "date" | "name")}
              className="h-9 rounded-lg border border-border bg-surface px-2 text-sm"
            >
              <option value="date">Sort: Date added</option>
              <option value="name">Sort: Name</option>
            </select>
          </div>
          <InstalledList items={shown} updateById={updateById} selected={selected} actions={actions} />
        </div>
      ) : (
        <p className="text-sm text-muted">No mods installed on this instance yet.</p>
      )}

      {selected.size > 0 && (
        <div className="glass-panel fixed bottom-6 left-1/2 z-40 flex -translate-x-1/2 items-center gap-2 rounded-2xl px-4 py-3 shadow-2xl">
          <span className="mr-2 text-sm font-semibold">{selected.size} selected</span>
          <Button size="sm" variant="ghost" disabled={bulkRunning} onClick={() => bulk("enable")}>
            Enable
          </Button>
          <Button size="sm" variant="ghost" disabled={bulkRunning} onClick={() => bulk("disable")}>
            Disable
          </Button>
          <Button
            size="sm"
            variant="ghost"
            disabled={bulkRunning || !chosen.some((m) => updateById.has(m.id))}
            onClick={() => bulk("update")}
          >
            Update
          </Button>
          <Button size="sm" variant="danger" disabled={bulkRunning} onClick={() => bulk("uninstall")}>
            Uninstall
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setSelected(new Set())}>
            Clear
          </Button>
        </div>
      )}

      {updating && instance && (
        <UpdateVersionDialog
          mod={updating}
          instance={instance}
          failure={updateFailure}
          onClose={() => setUpdating(null)}
          onConfirm={async (versionId) => {
            setUpdateFailure(null);
            try {
              await installMod.mutateAsync({
                instance_id: instance.id,
                project_id: updating.project_id,
                version_id: versionId,
                source: updating.source,
                project_type: updating.project_type,
                world: updating.world,
              });
              toast.success(`Updated ${updating.name}.`);
              setUpdating(null);
            } catch (e) {
              setUpdateFailure(failureText(e, "Update failed."));
              throw e;
            }
          }}
        />
      )}
      {updateAllOpen && (
        <DialogFrame layer="content" variant="form">
          <DialogHeading title={`${updateEntries.length} updates available`} />
          <ul className="flex max-h-72 flex-col gap-1 overflow-y-auto text-sm">
            {updateEntries.map((e) => (
              <li key={e.installed.id} className="flex justify-between gap-3">
                <span>{e.installed.name}</span>
                <span className="text-muted">
                  {e.installed.version_number} → {e.latest?.version_number}
                </span>
              </li>
            ))}
          </ul>
          <div className="flex justify-end gap-2">
            <Button variant="ghost" onClick={() => setUpdateAllOpen(false)} disabled={updatingAll}>
              Cancel
            </Button>
            <Button onClick={updateAll} disabled={updatingAll}>
              Update all
            </Button>
          </div>
        </DialogFrame>
      )}
      {collectionOpen && selectedId && (
        <CollectionImportDialog instanceId={selectedId} onClose={() => setCollectionOpen(false)} />
      )}
      {scanResult && (
        <DialogFrame layer="content" variant="form">
          <DialogHeading title="Scan complete" />
          {scanResult.identified.length === 0 && scanResult.unidentified.length === 0 ? (
            <p className="text-sm">Every file in this instance is already tracked.</p>
          ) : (
            <>
              {scanResult.identified.length > 0 && (
                <div className="text-sm">
                  <p className="font-semibold">Identified {plural(scanResult.identified.length, "file")}</p>
                  <ul className="mt-1 list-disc pl-5">
                    {scanResult.identified.map((f) => (
                      <li key={f.file_name}>{f.name}</li>
                    ))}
                  </ul>
                </div>
              )}
              {scanResult.unidentified.length > 0 && (
                <div className="text-sm">
                  <p className="font-semibold">Couldn&apos;t identify {plural(scanResult.unidentified.length, "file")}</p>
                  <p className="text-muted">
                    These aren&apos;t hosted on Modrinth (or aren&apos;t real mod files), so they were left alone.
                  </p>
                  <ul className="mt-1 list-disc pl-5">
                    {scanResult.unidentified.map((f) => (
                      <li key={f}>{f}</li>
                    ))}
                  </ul>
                </div>
              )}
            </>
          )}
          <div className="flex justify-end">
            <Button onClick={() => setScanResult(null)}>Done</Button>
          </div>
        </DialogFrame>
      )}
    </div>
  );
}
