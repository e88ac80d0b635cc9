"use client";
// A tab of the home page about the selected instance: its single-player worlds with backup and delete.
import { useState } from "react";
import { FolderOpen, Trash2 } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { failureText, type MinecraftInstance, type WorldInfo } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { formatBytes, timeAgo } from "@/lib/format";
import { useBackupWorld, useDeleteWorld, useWorlds } from "@/lib/query/worlds";
import { toast } from "@/lib/stores/toast-store";

function WorldRow({
  world,
  backingUp,
  onBackup,
  onDelete,
}: {
  world: WorldInfo;
  backingUp: boolean;
  onBackup: () => void;
  onDelete: () => void;
}) {
  const played = world.last_played ? `Played ${timeAgo(world.last_played)}` : "Never played";
  return (
    <li className="group flex items-center gap-3 rounded-xl px-3 py-2 hover:bg-white/5">
      {world.icon_data_uri ? (
        <img src={world.icon_data_uri} alt="" className="h-10 w-10 shrink-0 rounded-lg [image-rendering:pixelated]" />
      ) : (
        <span
          aria-hidden
          className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-white/10 text-base font-bold"
        >
          {(world.display_name.trim().charAt(0) || "?").toUpperCase()}
        </span>
      )}
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-semibold">{world.display_name}</div>
        <div className="truncate text-xs text-muted">
          {played} · {formatBytes(world.size_bytes)}
        </div>
      </div>
      <Button size="sm" variant="ghost" disabled={backingUp} onClick={onBackup}>
        Backup
      </Button>
      <button
        type="button"
        title="Delete world"
        aria-label={`Delete ${world.display_name}`}
        onClick={onDelete}
        className="flex h-8 w-8 items-center justify-center rounded-lg text-muted opacity-0 transition-opacity hover:bg-white/10 hover:text-danger focus-visible:opacity-100 group-hover:opacity-100 group-focus-within:opacity-100"
      >
        <Trash2 size={14} />
      </button>
    </li>
  );
}

export function WorldsPanel({ instance }: { instance: MinecraftInstance }) {
  const worlds = useWorlds(instance.id);
  const list = worlds.data;
  const backup = useBackupWorld(instance.id);
  const remove = useDeleteWorld(instance.id);
  const [backingUp, setBackingUp] = useState(false);

  const runBackup = async (world: WorldInfo) => {
    setBackingUp(true);
    try {
      await backup.mutateAsync(world.folder_name);
      toast.success(`Backed up ${world.display_name}.`);
    } catch (e) {
      toast.error(failureText(e, "Backup failed."));
    } finally {
      setBackingUp(false);
    }
  };
  const runDelete = (world: WorldInfo) => {
    if (!window.confirm(`Delete "${world.display_name}"? This can't be undone.`)) return;
    // A failure shows nothing; the list stays as it was.
    remove.mutate(world.folder_name);
  };
  const openFolder = () => {
    getHost()
      .shell.open(`${instance.game_dir}/saves`)
      .catch(() => undefined);
  };


  return (
    <section aria-label="Worlds" className="space-y-3">
      <header className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Worlds</h3>
        <button
          type="button"
          onClick={openFolder}
          className="flex items-center gap-1 text-xs font-semibold text-accent hover:underline"
        >
          <FolderOpen size={14} /> Open folder
        </button>
      </header>
      {list === undefined && worlds.isError ? (
        <p className="text-sm text-muted">{failureText(worlds.error, "Couldn't read this instance's worlds.")}</p>
      ) : list === undefined ? (
        <p className="text-sm text-muted">Loading...</p>
      ) : list.length === 0 ? (
        <p className="text-sm text-muted">No worlds saved for this instance yet.</p>
      ) : (
        <ul className="space-y-1">
          {list.map((world) => (
            <WorldRow
              key={world.folder_name}
              world={world}
              backingUp={backingUp}
              onBackup={() => runBackup(world)}
              onDelete={() => runDelete(world)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}
