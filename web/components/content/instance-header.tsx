"use client";
// The instance strip of the content pages: the selected instance, its loader and content count, and a menu to
// switch to another instance.
import Link from "next/link";
import { memo, useEffect } from "react";
import { Check, ChevronDown, Layers } from "lucide-react";
import { useInstalledMods } from "@/lib/query/content";
import { useInstances } from "@/lib/query/instances";
import { defaultInstanceId, useAppStore } from "@/lib/stores/app-store";
import { Badge, Button, GlassPanel } from "@/components/ui/controls";
import { DropdownMenu, DropdownMenuItem } from "@/components/ui/dropdown-menu";
import { loaderLabel } from "./rules";

export const InstanceHeader = memo(function InstanceHeader() {
  const instances = useInstances();
  const selectedId = useAppStore((s) => s.selectedInstanceId);
  const select = useAppStore((s) => s.setSelectedInstanceId);
  const installed = useInstalledMods(selectedId);
  const list = instances.data;

  useEffect(() => {
    if (selectedId || !list || list.length === 0) return;
    select(defaultInstanceId(list));
  }, [selectedId, list, select]);

  if (!list || list.length === 0) {
    return (
      <GlassPanel className="flex items-center justify-between gap-4 p-4">
        <div className="flex items-center gap-3">
          <Layers className="h-6 w-6 text-muted" aria-hidden />
          <div>
            <p className="font-semibold">No instance selected</p>
            <p className="text-sm text-muted">Create an instance to start managing mods.</p>
          </div>
        </div>
        <Link prefetch={false} href="/instances" className="btn-primary inline-flex h-10 items-center rounded-xl px-4 text-sm font-semibold">
          Create instance
        </Link>
      </GlassPanel>
    );
  }

  const instance = list.find((i) => i.id === selectedId);
  let line = `Minecraft ${instance?.minecraft_version ?? ""}`.trimEnd();
  if (instance && instance.loader !== "vanilla") {
    line += ` · ${loaderLabel(instance.loader)} ${instance.loader_version ?? ""}`;
  }
  if (instance && installed.data) line += ` · ${installed.data.length} mods installed`;

  return (
    <GlassPanel className="flex items-center gap-4 p-4" data-testid="instance-header">
      <Layers className="h-6 w-6 shrink-0 text-accent" aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="truncate font-semibold">{instance ? instance.name : "Select instance"}</p>
        <p className="truncate text-sm text-muted">{line}</p>
      </div>
      {instance && <Badge className="bg-accent/15 text-accent">{loaderLabel(instance.loader)}</Badge>}
      <DropdownMenu
        align="end"
        trigger={({ open, toggle }) => (
          <Button variant="ghost" size="sm" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
            Switch instance <ChevronDown className="h-4 w-4" aria-hidden />
          </Button>
        )}
      >
        {list.map((i) => (
          <DropdownMenuItem
            key={i.id}
            onSelect={() => select(i.id)}
            icon={<Check className={i.id === selectedId ? "h-4 w-4" : "h-4 w-4 opacity-0"} aria-hidden />}
          >
            <span className="flex flex-col">
              <span>{i.name}</span>
              <span className="text-xs text-muted">
                {loaderLabel(i.loader)} · {i.minecraft_version}
              </span>
            </span>
          </DropdownMenuItem>
        ))}
      </DropdownMenu>
      <Link prefetch={false} href="/instances" className="btn-ghost inline-flex h-8 items-center rounded-xl px-3 text-xs font-semibold">
        Manage
      </Link>
    </GlassPanel>
  );
});
