"use client";
// The "More" menu of an instance card or row: the rarer actions. Export runs here; every other item asks the
// card to open its dialog.
import { useState } from "react";
import {
  Copy,
  FileArchive,
  GitBranch,
  History,
  Loader2,
  MoreHorizontal,
  Terminal,
  Trash2,
  Zap,
} from "lucide-react";
import { DropdownMenu, DropdownMenuItem, DropdownMenuSeparator } from "@/components/ui/dropdown-menu";
import { api, failureText, type MinecraftInstance } from "@/lib/api";
import { getHost } from "@/lib/bridge/host";
import { toast } from "@/lib/stores/toast-store";

export interface InstanceActionsMenuProps {
  instance: MinecraftInstance;
  onConsole: () => void;
  onBoost: () => void;
  onEvolution: () => void;
  onHistory: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

export function InstanceActionsMenu({
  instance,
  onConsole,
  onBoost,
  onEvolution,
  onHistory,
  onDuplicate,
  onDelete,
}: InstanceActionsMenuProps) {
  const [exporting, setExporting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const exportZip = async (close: () => void) => {
    let path: string | null = null;
    try {
      path = await getHost().dialog.save({
        defaultPath: `${instance.name}.zip`,
        filters: [{ name: "Zip archive", extensions: ["zip"] }],
      });
    } catch {
      return;
    }
    if (!path) return;
    close();
    setExporting(true);
    setError(null);
    try {
      await api.instances.export(instance.id, path);
      toast.success(`Exported ${instance.name}.`);
    } catch (e) {
      setError(failureText(e, "Export failed."));
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="relative flex flex-col items-end">
      <DropdownMenu
        trigger={({ toggle, open }) => (
          <button
            type="button"
            title="More"
            aria-label="More"
            aria-haspopup="menu"
            aria-expanded={open}
            onClick={toggle}
            className="flex h-9 w-9 items-center justify-center rounded-xl text-muted hover:bg-white/5 hover:text-foreground"
          >
            {exporting ? <Loader2 size={16} className="animate-spin" /> : <MoreHorizontal size={16} />}
          </button>
        )}
      >
        {(close) => (
          <>
            <DropdownMenuItem icon={<Terminal size={14} />} onSelect={onConsole}>
              Console
            </DropdownMenuItem>
            <DropdownMenuItem icon={<Zap size={14} />} onSelect={onBoost}>
              Performance boost
            </DropdownMenuItem>
            <DropdownMenuItem icon={<GitBranch size={14} />} onSelect={onEvolution}>
              Change version
            </DropdownMenuItem>
            <DropdownMenuItem icon={<History size={14} />} onSelect={onHistory}>
              Version history
            </DropdownMenuItem>
            <DropdownMenuItem icon={<Copy size={14} />} onSelect={onDuplicate}>
              Duplicate
            </DropdownMenuItem>
            <DropdownMenuItem
              keepOpen
              disabled={exporting}
              icon={exporting ? <Loader2 size={14} className="animate-spin" /> : <FileArchive size={14} />}
              onSelect={() => void exportZip(close)}
            >
              Export as .zip
            </DropdownMenuItem>
            <DropdownMenuSeparator />
            <DropdownMenuItem danger icon={<Trash2 size={14} />} onSelect={onDelete}>
              Remove
            </DropdownMenuItem>
          </>
        )}
      </DropdownMenu>
      {error && (
        <p role="alert" className="absolute top-full z-10 mt-1 w-56 text-right text-xs text-danger">
          {error}
        </p>
      )}
    </div>
  );
}
