"use client";
// One figure of the selected instance: caption, value and an optional coloured sub-line.
import { cn } from "@/lib/cn";

export function StatTile({ label, value, sub, ok }: { label: string; value: string; sub?: string; ok?: boolean }) {
  return (
    <div className="glass-card min-w-0 rounded-xl px-4 py-3" role="group" aria-label={label}>
      <p className="text-[10px] font-semibold uppercase tracking-wider text-muted">{label}</p>
      <p className="truncate text-lg font-bold" title={value}>
        {value}
      </p>
      {sub && <p className={cn("text-xs", ok ? "text-success" : "text-warning")}>{sub}</p>}
    </div>
  );
}
