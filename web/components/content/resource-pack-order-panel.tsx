"use client";
// The enabled resource packs in the order the game applies them, top row winning, reordered by dragging or
// with the arrow buttons; each move is saved to the instance at once.
import { memo, useEffect, useRef, useState } from "react";
import { ArrowDown, ArrowUp, GripVertical, Image as ImageIcon } from "lucide-react";
import type { InstalledMod } from "@/lib/api";
import { cn } from "@/lib/cn";
import { useResourcepackOrder, useSetResourcepackOrder } from "@/lib/query/content";
import { toast } from "@/lib/stores/toast-store";
import { GlassPanel } from "@/components/ui/controls";
import { moveEntry } from "./rules";

export const ResourcePackOrderPanel = memo(function ResourcePackOrderPanel({
  instanceId,
  installedMods,
}: {
  instanceId: string;
  installedMods: InstalledMod[];
}) {
  const order = useResourcepackOrder(instanceId);
  const save = useSetResourcepackOrder(instanceId);
  // The display order: the stored order upside down, replaced by every new answer.
  const [shown, setShown] = useState<{ answer: string[] | undefined; rows: string[] }>({ answer: undefined, rows: [] });
  if (shown.answer !== order.data) setShown({ answer: order.data, rows: [...(order.data ?? [])].reverse() });
  const [dragged, setDragged] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);

  // Enabling, disabling, adding or removing a pack elsewhere changes the stored order: ask again.
  const packs = installedMods
    .filter((m) => m.project_type === "resourcepack" && m.enabled)
    .map((m) => m.file_name)
    .join("\n");
  const seen = useRef(packs);
  const { refetch } = order;
  useEffect(() => {
    if (seen.current === packs) return;
    seen.current = packs;
    void refetch();
  }, [packs, refetch]);

  const rows = shown.rows;
  if (!order.data || rows.length < 2) return null;

  const move = (from: number, to: number) => {
    const next = moveEntry(rows, from, to);
    if (!next) return;
    setShown({ answer: order.data, rows: next });
    save.mutate([...next].reverse(), { onError: () => toast.error("Couldn't save resource pack order.") });
  };

  const clearDrag = () => {
    setDragged(null);
    setOver(null);
  };

  return (
    <GlassPanel className="flex flex-col gap-3 p-4" data-testid="pack-order">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 className="font-semibold">Resource pack order</h2>
          <p className="text-xs text-muted">Drag to reorder — packs higher up override the ones below.</p>
        </div>
        <span className="text-xs text-muted">{rows.length} packs</span>
      </div>
      <ol className="flex flex-col gap-1">
        {rows.map((file, i) => {
          const item = installedMods.find((m) => m.file_name === file);
          return (
            <li
              key={file}
              draggable
              data-testid="pack-row"
              onDragStart={(e) => {
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", file);
                setDragged(i);
              }}
              onDragOver={(e) => {
                if (dragged === null) return;
                e.preventDefault();
                if (over !== i) setOver(i);
              }}
              onDragLeave={() => {
                if (over === i) setOver(null);
              }}
              onDrop={(e) => {
                e.preventDefault();
                if (dragged !== null) move(dragged, i);
                clearDrag();
              }}
              onDragEnd={clearDrag}
              className={cn(
                "flex items-center gap-3 rounded-xl bg-white/5 px-3 py-2 text-sm",
                over === i && dragged !== i && "ring-2 ring-accent",
                dragged === i && "opacity-50",
              )}
            >
              <GripVertical className="h-4 w-4 cursor-grab text-muted" aria-hidden />
              <span className="w-5 text-right text-xs text-muted">{i + 1}</span>
              {item?.icon_url ? (
                <img src={item.icon_url} alt="" className="h-8 w-8 rounded-lg object-cover" />
              ) : (
                <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-white/5">
                  <ImageIcon className="h-4 w-4 text-muted" aria-hidden />
                </span>
              )}
              <span className="min-w-0 flex-1 truncate">{item?.name ?? file}</span>
              <button
                type="button"
                title="Move up (higher priority)"
                aria-label="Move up (higher priority)"
                disabled={i === 0}
                onClick={() => move(i, i - 1)}
                className="rounded-lg p-1.5 hover:bg-white/10 disabled:opacity-30"
              >
                <ArrowUp className="h-4 w-4" aria-hidden />
              </button>
              <button
                type="button"
                title="Move down (lower priority)"
                aria-label="Move down (lower priority)"
                disabled={i === rows.length - 1}
                onClick={() => move(i, i + 1)}
                className="rounded-lg p-1.5 hover:bg-white/10 disabled:opacity-30"
              >
                <ArrowDown className="h-4 w-4" aria-hidden />
              </button>
            </li>
          );
        })}
      </ol>
    </GlassPanel>
  );
});
