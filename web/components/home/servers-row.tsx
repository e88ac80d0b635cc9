"use client";
// One saved server: its ping, Join and the edit and remove buttons.
import { useState } from "react";
import { Pencil, Trash2 } from "lucide-react";
import { LaunchButton } from "@/components/launch/launch-button";
import { Badge } from "@/components/ui/controls";
import { failureText, type MinecraftInstance, type ServerListEntry } from "@/lib/api";
import { cn } from "@/lib/cn";
import { useServerPing, useUpdateServer } from "@/lib/query/worlds";
import { toast } from "@/lib/stores/toast-store";
import { ServerForm } from "./servers-form";
import { drawableFavicon, initialOf, isFeatured, pingView, updateToast } from "./servers-rules";

export function ServerTile({ name, favicon }: { name: string; favicon?: string | null }) {
  const src = drawableFavicon(favicon);
  if (src) {
    return <img src={src} alt="" className="h-10 w-10 shrink-0 rounded-lg [image-rendering:pixelated]" />;
  }
  return (
    <span
      aria-hidden
      className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-white/10 text-base font-bold"
    >
      {initialOf(name)}
    </span>
  );
}

export function RecommendedBadge() {
  return <Badge className="bg-accent/20 text-accent">Recommended</Badge>;
}

function PingState({ address }: { address: string }) {
  const ping = useServerPing(address);
  const view = pingView(ping);
  if (view.kind === "pending") return <span className="text-xs text-muted">Pinging...</span>;
  if (view.kind === "offline") {
    return (
      <span className="flex items-center gap-1.5 text-xs text-muted">
        <span aria-hidden className="h-2 w-2 rounded-full bg-white/30" />
        Offline
      </span>
    );
  }
  return (
    <span className="flex flex-col items-end text-xs">
      {view.players && <span className="text-foreground">{view.players}</span>}
      <span className="flex items-center gap-1.5 text-success">
        <span aria-hidden className="h-2 w-2 rounded-full bg-success" />
        {view.latency ? `Online • ${view.latency}` : "Online"}
      </span>
    </span>
  );
}

export function ServerRow({
  instance,
  entry,
  onRemove,
}: {
  instance: MinecraftInstance;
  entry: ServerListEntry;
  onRemove: (entry: ServerListEntry) => void;
}) {
  const [editing, setEditing] = useState(false);
  const update = useUpdateServer(instance.id);
  const ping = useServerPing(entry.address);
  const favicon = ping.data?.online ? ping.data.favicon : null;

  if (editing) {
    return (
      <ServerForm
        initialName={entry.name}
        initialAddress={entry.address}
        submitLabel="Save"
        pending={update.isPending}
        errorText={(e) => failureText(e, "Couldn't save that server.")}
        onClose={() => setEditing(false)}
        onSubmit={async (name, address) => {
          await update.mutateAsync({ entry, name, address });
          toast.success(updateToast(name, address, entry.address));
          setEditing(false);
        }}
      />
    );
  }

  const iconButton =
    "flex h-8 w-8 items-center justify-center rounded-lg text-muted opacity-0 transition-opacity hover:bg-white/10 hover:text-foreground focus-visible:opacity-100 group-hover:opacity-100 group-focus-within:opacity-100";
  return (
    <li className="group flex items-center gap-3 rounded-xl px-3 py-2 hover:bg-white/5">
      <ServerTile name={entry.name} favicon={favicon} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm font-semibold">{entry.name}</span>
          {isFeatured(entry.address) && <RecommendedBadge />}
        </div>
        <div className="truncate font-mono text-xs text-muted">{entry.address}</div>
      </div>
      <PingState address={entry.address} />
      <LaunchButton instance={instance} targetServer={entry.address} label="Join server" size="sm" variant="ghost" />
      <div className="flex items-center">
        <button
          type="button"
          title="Edit name or IP"
          aria-label={`Edit ${entry.name}`}
          onClick={() => setEditing(true)}
          className={iconButton}
        >
          <Pencil size={14} />
        </button>
        <button
          type="button"
          title="Remove server"
          aria-label={`Remove ${entry.name}`}
          onClick={() => onRemove(entry)}
          className={cn(iconButton, "hover:text-danger")}
        >
          <Trash2 size={14} />
        </button>
      </div>
    </li>
  );
}
