"use client";
// The first active download of the whole system, with its controls; control failures are ignored.
import { Pause, Play, X } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { api, type DownloadTask } from "@/lib/api";
import { downloadStrip } from "@/lib/launch-rules";

export function DownloadStrip({ task }: { task: DownloadTask }) {
  const { size, speed, percent, eta } = downloadStrip(task);
  const ignore = () => undefined;
  return (
    <div role="status" aria-label="Download in progress" className="flex items-center gap-4 rounded-xl border border-border bg-white/[0.03] px-4 py-3 text-sm">
      <div className="min-w-0 flex-1">
        <p className="truncate font-semibold">{task.name}</p>
        <p className="text-xs text-muted">
          {size}
          {speed && ` • ${speed}`}
        </p>
      </div>
      <div className="flex w-56 flex-col gap-1">
        <div
          className="h-1.5 overflow-hidden rounded-full bg-white/10"
          role="progressbar"
          aria-label="Download progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent}
        >
          <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${percent}%` }} />
        </div>
        <p className="text-xs text-muted">
          {percent}%{eta && ` • ${eta}`}
        </p>
      </div>
      {task.status === "downloading" ? (
        <Button size="sm" variant="ghost" onClick={() => api.downloads.pause(task.id).catch(ignore)}>
          <Pause size={14} /> Pause
        </Button>
      ) : (
        <Button size="sm" variant="ghost" onClick={() => api.downloads.resume(task.id).catch(ignore)}>
          <Play size={14} /> Resume
        </Button>
      )}
      <Button size="sm" variant="danger" onClick={() => api.downloads.cancel(task.id).catch(ignore)}>
        <X size={14} /> Cancel
      </Button>
    </div>
  );
}
