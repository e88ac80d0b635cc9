"use client";
// A tab of the home page about the selected instance: its multiplayer server list with live pings, the
// featured server to add, and the forms that add and edit entries.
import { useState } from "react";
import { Plus } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { failureText, type MinecraftInstance, type ServerListEntry } from "@/lib/api";
import { useAddServer, useRemoveServer, useServers } from "@/lib/query/worlds";
import { toast } from "@/lib/stores/toast-store";
import { ServerForm } from "./servers-form";
import { RecommendedBadge, ServerRow, ServerTile } from "./servers-row";
import { FEATURED_SERVER_ADDRESS, FEATURED_SERVER_NAME, isFeatured } from "./servers-rules";

export { ServerForm } from "./servers-form";
export { ServerRow } from "./servers-row";

// The forms start afresh for another instance: an open edit must not carry one instance's entry to the next.
export function ServersPanel({ instance }: { instance: MinecraftInstance }) {
  return <ServerList key={instance.id} instance={instance} />;
}

function ServerList({ instance }: { instance: MinecraftInstance }) {
  const servers = useServers(instance.id);
  const add = useAddServer(instance.id);
  const featuredAdd = useAddServer(instance.id);
  const remove = useRemoveServer(instance.id);
  const [adding, setAdding] = useState(false);
  const list = servers.data;
  const showFeatured = list !== undefined && !list.some((e) => isFeatured(e.address));

  const onRemove = (entry: ServerListEntry) => {
    // A failure leaves the list as cached.
    remove.mutate(entry);
  };

  return (
    <section aria-label="Servers" className="space-y-3">
      <header className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Your servers</h3>
        <button
          type="button"
          aria-expanded={adding}
          onClick={() => setAdding((v) => !v)}
          className="flex items-center gap-1 text-xs font-semibold text-accent hover:underline"
        >
          <Plus size={14} /> Add server
        </button>
      </header>
      {adding && (
        <ServerForm
          submitLabel="Add"
          pending={add.isPending}
          errorText={(e) => failureText(e, "Couldn't save that server.")}
          onClose={() => setAdding(false)}
          onSubmit={async (name, address) => {
            await add.mutateAsync({ name, address });
            toast.success(`Added ${name} to your servers.`);
            setAdding(false);
          }}
        />
      )}
      {showFeatured && (
        <div className="flex items-center gap-3 rounded-xl border border-accent/30 bg-accent/5 px-3 py-2">
          <ServerTile name={FEATURED_SERVER_NAME} />
          <div className="min-w-0 flex-1">
            <div className="flex items-center gap-2">
              <span className="text-sm font-semibold">{FEATURED_SERVER_NAME}</span>
              <RecommendedBadge />
            </div>
            <div className="truncate font-mono text-xs text-muted">{FEATURED_SERVER_ADDRESS}</div>
          </div>
          <Button
            size="sm"
            variant="ghost"
            disabled={featuredAdd.isPending}
            onClick={() => featuredAdd.mutate({ name: FEATURED_SERVER_NAME, address: FEATURED_SERVER_ADDRESS })}
          >
            Add
          </Button>
        </div>
      )}
      {list === undefined ? (
        <p className="text-sm text-muted">Loading...</p>
      ) : list.length === 0 ? (
        <p className="text-sm text-muted">
          No other servers saved for this instance yet. Servers you add here also show up in Minecraft&apos;s own
          multiplayer list.
        </p>
      ) : (
        <ul className="space-y-1">
          {list.map((entry) => (
            <ServerRow key={entry.index} instance={instance} entry={entry} onRemove={onRemove} />
          ))}
        </ul>
      )}
    </section>
  );
}
