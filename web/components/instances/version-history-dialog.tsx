"use client";
// "<name> — Version History": the instance's snapshots (back up, restore, delete) and its migration log.
import { useState } from "react";
import { Loader2, Trash2 } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFrame, DialogHeader, ErrorLine } from "@/components/ui/dialog-frame";
import { failureText, type MinecraftInstance } from "@/lib/api";
import { cn } from "@/lib/cn";
import { formatBytes, timeAgo } from "@/lib/format";
import { loaderLabel } from "@/lib/instance-forms";
import {
  useCreateSnapshot,
  useDeleteSnapshot,
  useInstanceSnapshots,
  useMigrationHistory,
  useRollbackSnapshot,
} from "@/lib/query/instances";
import { toast } from "@/lib/stores/toast-store";
import { useGameRuns } from "./instances-context";

type Tab = "snapshots" | "log";

export function VersionHistoryDialog({ instance, onClose }: { instance: MinecraftInstance; onClose: () => void }) {
  const [tab, setTab] = useState<Tab>("snapshots");
  const [logOpened, setLogOpened] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const snapshots = useInstanceSnapshots(instance.id);
  const history = useMigrationHistory(instance.id, logOpened);
  const backUp = useCreateSnapshot(instance.id);
  const remove = useDeleteSnapshot(instance.id);
  const rollback = useRollbackSnapshot(instance.id);
  const gameRuns = useGameRuns(instance.id);

  const show = (next: Tab) => {
    setTab(next);
    if (next === "log") setLogOpened(true);
  };

  const runBackUp = async () => {
    setError(null);
    try {
      await backUp.mutateAsync();
      toast.success("Backup created.");
    } catch (e) {
      setError(failureText(e, "Couldn't create a backup."));
    }
  };

  const restore = async (snapshotId: string) => {
    setError(null);
    try {
      await rollback.mutateAsync(snapshotId);
      toast.success("Instance restored from snapshot.");
      onClose();
    } catch (e) {
      setError(failureText(e, "Couldn't restore this snapshot."));
    }
  };

  const deleteSnapshot = async (snapshotId: string) => {
    setError(null);
    try {
      await remove.mutateAsync(snapshotId);
    } catch (e) {
      setError(failureText(e, "Couldn't delete this snapshot."));
    }
  };

  const tabButton = (id: Tab, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === id}
      onClick={() => show(id)}
      className={cn(
        "rounded-lg px-3 py-1.5 text-sm font-semibold",
        tab === id ? "bg-white/10 text-foreground" : "text-muted hover:text-foreground",
      )}
    >
      {label}
    </button>
  );

  return (
    <DialogFrame layer="instance" escape="hold" className="w-[600px]">
      <DialogHeader title={`${instance.name} — Version History`} onClose={onClose} />
      <div role="tablist" className="flex gap-1 px-5 pt-3">
        {tabButton("snapshots", "Snapshots")}
        {tabButton("log", "Migration log")}
      </div>
      <DialogBody>
        <ErrorLine text={error} />
        {tab === "snapshots" ? (
          <>
            <div>
              <Button size="sm" disabled={backUp.isPending} onClick={() => void runBackUp()}>
                {backUp.isPending ? (
                  <>
                    <Loader2 size={14} className="animate-spin" aria-hidden /> Backing up...
                  </>
                ) : (
                  "Back up now"
                )}
              </Button>
            </div>
            {snapshots.isLoading ? (
              <p className="text-muted">Loading...</p>
            ) : (snapshots.data ?? []).length === 0 ? (
              <p className="text-muted">No snapshots yet — one is taken automatically before every migration.</p>
            ) : (
              <ul className="flex flex-col gap-2" data-testid="snapshots">
                {(snapshots.data ?? []).map((s) => (
                  <li key={s.id} className="flex items-center gap-3 rounded-xl border border-border p-3">
                    <div className="min-w-0 flex-1">
                      <p className="font-semibold">
                        Minecraft {s.minecraft_version}
                        {s.loader !== "vanilla" && ` · ${loaderLabel(s.loader)}`}
                      </p>
                      <p className="text-xs text-muted">
                        {s.reason} · {timeAgo(s.created_at)} · {formatBytes(s.size_bytes)}
                      </p>
                    </div>
                    {armed === s.id ? (
                      <>
                        <Button size="sm" variant="ghost" disabled={rollback.isPending} onClick={() => setArmed(null)}>
                          Cancel
                        </Button>
                        <Button
                          size="sm"
                          variant="danger"
                          disabled={rollback.isPending || gameRuns}
                          onClick={() => void restore(s.id)}
                        >
                          {rollback.isPending ? "Restoring..." : "Confirm"}
                        </Button>
                      </>
                    ) : (
                      <>
                        <Button size="sm" variant="ghost" disabled={gameRuns} onClick={() => setArmed(s.id)}>
                          Restore
                        </Button>
                        <button
                          type="button"
                          title="Delete snapshot"
                          aria-label="Delete snapshot"
                          onClick={() => void deleteSnapshot(s.id)}
                          className="flex h-8 w-8 items-center justify-center rounded-lg text-muted hover:bg-danger/10 hover:text-danger"
                        >
                          <Trash2 size={14} />
                        </button>
                      </>
                    )}
                  </li>
                ))}
              </ul>
            )}
            <p className="text-xs text-muted">
              Restoring never touches your current worlds — only mods, config, resource packs, shaders, and instance
              settings are rolled back.
            </p>
          </>
        ) : history.isLoading || !history.data ? (
          <p className="text-muted">{history.isError ? failureText(history.error, "Couldn't load the migration log.") : "Loading..."}</p>
        ) : history.data.length === 0 ? (
          <p className="text-muted">No migrations yet.</p>
        ) : (
          <ul className="flex flex-col gap-2" data-testid="migration-log">
            {history.data.map((h) => (
              <li key={h.id} className="rounded-xl border border-border p-3">
                <p className="flex justify-between font-semibold">
                  <span>
                    {h.source_version} → {h.target_version}
                  </span>
                  <span className="text-xs font-normal text-muted">{timeAgo(h.timestamp)}</span>
                </p>
                <p className="text-xs text-muted">
                  {h.report.mods_updated} updated · {h.report.mods_disabled} disabled · {h.report.mods_unchanged}{" "}
                  unchanged
                </p>
              </li>
            ))}
          </ul>
        )}
      </DialogBody>
    </DialogFrame>
  );
}
