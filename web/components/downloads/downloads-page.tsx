"use client";
// The downloads page: the download manager's tasks with live progress, split into active ones and a history.
import { useState, type ComponentType } from "react";
import { Ban, CheckCircle2, Clock, Download, Loader2, Pause, ShieldCheck, XCircle } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { api, type DownloadStatus, type DownloadTask } from "@/lib/api";
import { cn } from "@/lib/cn";
import { formatBytes, formatEta, formatSpeed } from "@/lib/format";
import { percentOf, useDownloads } from "@/lib/query/downloads";
import { useInstances } from "@/lib/query/instances";

export const DOWNLOAD_STATUS_STYLES: Record<
  DownloadStatus,
  { label: string; colour: string; icon: ComponentType<{ size?: number; className?: string }> }
> = {
  queued: { label: "Queued", colour: "text-muted", icon: Clock },
  downloading: { label: "Downloading", colour: "text-accent", icon: Loader2 },
  paused: { label: "Paused", colour: "text-warning", icon: Pause },
  verifying: { label: "Verifying", colour: "text-accent", icon: ShieldCheck },
  completed: { label: "Completed", colour: "text-success", icon: CheckCircle2 },
  failed: { label: "Failed", colour: "text-danger", icon: XCircle },
  cancelled: { label: "Cancelled", colour: "text-muted", icon: Ban },
};

const ACTIVE: ReadonlySet<DownloadStatus> = new Set(["queued", "downloading", "verifying", "paused"]);
export const isActiveDownload = (t: Pick<DownloadTask, "status">) => ACTIVE.has(t.status);

// The bottom line of a card, left part.
export function downloadFigures(task: DownloadTask): string {
  let text = formatBytes(task.downloaded_bytes);
  if (task.total_bytes > 0) text += ` / ${formatBytes(task.total_bytes)}`;
  if (task.status === "downloading") {
    text += ` · ${percentOf(task)}%`;
    if (task.speed_bps > 0) text += ` · ${formatSpeed(task.speed_bps)}`;
    const eta = formatEta(Math.max(0, task.total_bytes - task.downloaded_bytes), task.speed_bps);
    if (eta) text += ` · ${eta}`;
  }
  return text;
}

export function DownloadCard({ task, instanceName }: { task: DownloadTask; instanceName: string | null }) {
  const style = DOWNLOAD_STATUS_STYLES[task.status] ?? DOWNLOAD_STATUS_STYLES.queued;
  const Icon = style.icon;
  const spinning = task.status === "downloading" || task.status === "verifying";
  const fill = task.status === "completed" ? 100 : percentOf(task);
  const quiet = () => undefined;
  return (
    <div data-testid="download-card" data-status={task.status} className="glass-panel rounded-2xl p-4">
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="truncate text-sm font-semibold">{task.name}</div>
          {instanceName && <div className="text-xs text-muted">{instanceName}</div>}
        </div>
        <span className={cn("flex shrink-0 items-center gap-1.5 text-xs font-semibold", style.colour)}>
          <Icon size={14} className={cn(spinning && "animate-spin")} />
          {style.label}
        </span>
      </div>
      <div
        role="progressbar"
        aria-label={task.name}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={fill}
        className="mt-3 h-2 overflow-hidden rounded-full bg-white/10"
      >
        <div
          className={cn("h-full rounded-full", task.status === "failed" ? "bg-danger" : "bg-accent")}
          style={{ width: `${fill}%` }}
        />
      </div>
      <div className="mt-2 flex items-center justify-between gap-3 text-xs">
        <div className="min-w-0 text-muted">
          <span data-testid="download-figures">{downloadFigures(task)}</span>
          {task.error && <span className="ml-2 text-danger">{task.error}</span>}
        </div>
        {(task.status === "downloading" || task.status === "paused") && (
          <div className="flex shrink-0 gap-2">
            {task.status === "downloading" ? (
              <Button size="sm" variant="ghost" onClick={() => api.downloads.pause(task.id).catch(quiet)}>
                Pause
              </Button>
            ) : (
              <Button size="sm" variant="ghost" onClick={() => api.downloads.resume(task.id).catch(quiet)}>
                Resume
              </Button>
            )}
            <Button size="sm" variant="danger" onClick={() => api.downloads.cancel(task.id).catch(quiet)}>
              Cancel
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}

export function DownloadsPage() {
  const { tasks } = useDownloads();
  const { data: instances } = useInstances();
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());

  const visible = tasks.filter((t) => !hidden.has(t.id));
  const active = visible.filter(isActiveDownload);
  const finished = visible.filter((t) => !isActiveDownload(t));
  const speed = active.filter((t) => t.status === "downloading").reduce((sum, t) => sum + t.speed_bps, 0);
  const nameOf = (id: string | null) => (id ? (instances?.find((i) => i.id === id)?.name ?? null) : null);

  return (
    <div className="mx-auto flex max-w-4xl flex-col gap-6 p-6">
      <div className="flex items-end justify-between gap-4">
        <div>
          <h1 className="text-2xl font-bold">Downloads</h1>
          {active.length > 0 && (
            <p data-testid="downloads-summary" className="mt-1 text-sm text-muted">
              {active.length} active{speed > 0 ? ` · ${formatSpeed(speed)} combined` : ""}
            </p>
          )}
        </div>
        {finished.length > 0 && (
          <Button
            variant="ghost"
            size="sm"
            onClick={() => setHidden((h) => new Set([...h, ...finished.map((t) => t.id)]))}
          >
            Clear finished
          </Button>
        )}
      </div>
      {visible.length === 0 ? (
        <div className="glass-panel flex flex-col items-center gap-3 rounded-2xl p-10 text-muted">
          <Download size={28} />
          <p>No downloads yet.</p>
        </div>
      ) : (
        <>
          {active.length > 0 && (
            <div className="flex flex-col gap-3">
              {active.map((t) => (
                <DownloadCard key={t.id} task={t} instanceName={nameOf(t.instance_id)} />
              ))}
            </div>
          )}
          {finished.length > 0 && (
            <section className="flex flex-col gap-3">
              <h2 className="text-sm font-bold uppercase tracking-wider text-muted">History</h2>
              {finished.map((t) => (
                <DownloadCard key={t.id} task={t} instanceName={nameOf(t.instance_id)} />
              ))}
            </section>
          )}
        </>
      )}
    </div>
  );
}
