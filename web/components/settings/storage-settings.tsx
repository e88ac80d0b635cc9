"use client";
// Storage: how much room the launcher's data takes by category, and the clean-up of what is safe to delete.
import { useEffect, useMemo, useRef, useState } from "react";
import { Brush, HardDrive } from "lucide-react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Button } from "@/components/ui/controls";
import { DialogFrame, DialogTitle } from "@/components/ui/dialog-frame";
import { api, failureText, type CleanupItem } from "@/lib/api";
import { cn } from "@/lib/cn";
import { formatBytes } from "@/lib/format";
import { useInstances } from "@/lib/query/instances";
import { invalidate } from "@/lib/query/shared";
import { systemKeys } from "@/lib/query/system";
import { toast } from "@/lib/stores/toast-store";

export const CLEANUP_CATEGORY_LABELS: Record<string, string> = {
  old_versions: "Old Versions",
  logs: "Logs",
  cache: "Cache",
  backups: "Backups",
};

export interface CleanupGroup {
  category: string;
  heading: string;
  items: CleanupItem[];
  size: number;
}

// Items by category, groups in order of first occurrence.
export function groupCleanupItems(items: readonly CleanupItem[]): CleanupGroup[] {
  const groups = new Map<string, CleanupGroup>();
  for (const item of items) {
    let g = groups.get(item.category);
    if (!g) {
      g = { category: item.category, heading: CLEANUP_CATEGORY_LABELS[item.category] ?? item.category, items: [], size: 0 };
      groups.set(item.category, g);
    }
    g.items.push(item);
    g.size += item.size_bytes;
  }
  return [...groups.values()];
}

function TriStateBox({ checked, mixed, label, onToggle }: { checked: boolean; mixed: boolean; label: string; onToggle: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = mixed;
  }, [mixed]);
  return (
    <input
      ref={ref}
      type="checkbox"
      aria-label={label}
      checked={checked}
      aria-checked={mixed ? "mixed" : checked}
      onChange={onToggle}
      onClick={(e) => e.stopPropagation()}
      className="h-4 w-4 accent-[var(--color-accent)]"
    />
  );
}

export function CleanupDialog({ onClose, onCleaned }: { onClose: () => void; onCleaned: (freed: number) => void }) {
  const [items, setItems] = useState<CleanupItem[] | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  useEffect(() => {
    let live = true;
    api.storage.preview().then(
      (list) => {
        if (!live) return;
        setItems(list);
        setSelected(new Set(list.filter((i) => i.default_selected).map((i) => i.id)));
      },
      (reason) => live && setError(failureText(reason, "Couldn't scan storage.")),
    );
    return () => {
      live = false;
    };
  }, []);

  const groups = useMemo(() => groupCleanupItems(items ?? []), [items]);
  const selectedSize = (items ?? []).filter((i) => selected.has(i.id)).reduce((sum, i) => sum + i.size_bytes, 0);

  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const toggleGroup = (g: CleanupGroup) =>
    setSelected((s) => {
      const next = new Set(s);
      const all = g.items.every((i) => s.has(i.id));
      for (const i of g.items) {
        if (all) next.delete(i.id);
        else next.add(i.id);
      }
      return next;
    });

  const clean = async () => {
    setRunning(true);
    setError(null);
    try {
      const freed = await api.storage.clean([...selected]);
      onCleaned(Number(freed) || 0);
    } catch (reason) {
      setError(failureText(reason, "Cleanup failed."));
    } finally {
      setRunning(false);
    }
  };

  return (
    <DialogFrame layer="update" variant="card" className="max-w-xl" testId="cleanup-dialog">
      <DialogTitle className="text-lg font-bold">Clean up storage</DialogTitle>
      <p className="mt-1 text-sm text-muted">Review exactly what would be deleted — uncheck anything you want to keep.</p>
      {error && <p className="mt-3 text-sm text-danger">{error}</p>}
      <div className="mt-4 max-h-[50vh] overflow-y-auto">
        {items === null && !error && <p className="text-sm text-muted">Scanning...</p>}
        {items !== null && items.length === 0 && <p className="text-sm text-muted">Nothing to clean up right now.</p>}
        {groups.map((g) => {
          const count = g.items.filter((i) => selected.has(i.id)).length;
          const headingText = `${g.heading} — ${formatBytes(g.size)}`;
          return (
            <div key={g.category} className="mb-3" data-testid="cleanup-group">
              <div
                className="flex cursor-pointer items-center gap-2 py-1 text-sm font-semibold"
                onClick={() => toggleGroup(g)}
              >
                <TriStateBox
                  label={headingText}
                  checked={count === g.items.length}
                  mixed={count > 0 && count < g.items.length}
                  onToggle={() => toggleGroup(g)}
                />
                <span>{headingText}</span>
              </div>
              {g.items.map((item) => (
                <div
                  key={item.id}
                  className="flex cursor-pointer items-center gap-2 rounded-lg py-1 pl-6 pr-2 text-sm hover:bg-white/5"
                  onClick={() => toggle(item.id)}
                >
                  <input
                    type="checkbox"
                    aria-label={item.label}
                    checked={selected.has(item.id)}
                    onChange={() => toggle(item.id)}
                    onClick={(e) => e.stopPropagation()}
                    className="h-4 w-4 accent-[var(--color-accent)]"
                  />
                  <span className="min-w-0 flex-1 truncate">{item.label}</span>
                  <span className="shrink-0 text-xs text-muted">{formatBytes(item.size_bytes)}</span>
                </div>
              ))}
            </div>
          );
        })}
      </div>
      <div className="mt-4 flex items-center justify-between gap-3">
        <span data-testid="cleanup-selected" className="text-sm text-muted">
          {formatBytes(selectedSize)} selected
        </span>
        <div className="flex gap-2">
          <Button variant="ghost" disabled={running} onClick={onClose}>
            Cancel
          </Button>
          <Button variant="danger" disabled={running || selected.size === 0} onClick={() => void clean()}>
            {running ? "Cleaning..." : `Clean ${formatBytes(selectedSize)}`}
          </Button>
        </div>
      </div>
    </DialogFrame>
  );
}

export function StorageSettings() {
  const qc = useQueryClient();
  const report = useQuery({ queryKey: systemKeys.storageReport, queryFn: () => api.storage.getReport() });
  const [open, setOpen] = useState(false);
  const hasInstances = (useInstances().data?.length ?? 0) > 0;

  if (!report.data) return <p className="text-sm text-muted">Scanning storage...</p>;
  const { categories, total_bytes, cleanable_bytes } = report.data;
  const shown = categories.filter((c) => c.size_bytes > 0);
  const max = Math.max(1, ...shown.map((c) => c.size_bytes));

  return (
    <>
      <div className="glass-panel rounded-2xl p-5" data-testid="storage-panel">
        <h3 className="flex items-center gap-2 text-sm font-bold">
          <HardDrive size={16} />
          Tolvar Storage
        </h3>
        {shown.length === 0 ? (
          <p className="mt-3 text-sm text-muted">
            {hasInstances
              ? "Nothing stored yet — game files show here once an instance is downloaded."
              : "Nothing tracked yet — create an instance to get started."}
          </p>
        ) : (
          <div className="mt-4 flex flex-col gap-2">
            {shown.map((c) => (
              <div key={c.id} data-testid="storage-line" className="grid grid-cols-[160px_1fr_80px] items-center gap-3 text-sm">
                <span className="truncate">{c.label}</span>
                <span className="h-2 overflow-hidden rounded-full bg-white/10">
                  <span
                    data-testid="storage-bar"
                    className="block h-full rounded-full bg-accent"
                    style={{ width: `${(c.size_bytes / max) * 100}%` }}
                  />
                </span>
                <span className="text-right text-muted">{formatBytes(c.size_bytes)}</span>
              </div>
            ))}
          </div>
        )}
        <div className="mt-4 flex justify-between border-t border-border pt-3 text-sm font-semibold">
          <span>Total</span>
          <span data-testid="storage-total">{formatBytes(total_bytes)}</span>
        </div>
      </div>
      <div>
        <Button variant="ghost" disabled={cleanable_bytes === 0} onClick={() => setOpen(true)}>
          <Brush size={14} />
          Clean {formatBytes(cleanable_bytes)}
        </Button>
      </div>
      <p className={cn("text-xs leading-relaxed text-muted")}>
        Mods, resource packs, and shaders are active content and are never touched here — cleanup only ever targets
        unused version caches, old logs, provider cache, and (if you choose to include them) old world backups.
      </p>
      {open && (
        <CleanupDialog
          onClose={() => setOpen(false)}
          onCleaned={(freed) => {
            setOpen(false);
            void invalidate(qc, systemKeys.storageReport);
            toast.success(`Freed ${formatBytes(freed)}.`);
          }}
        />
      )}
    </>
  );
}
