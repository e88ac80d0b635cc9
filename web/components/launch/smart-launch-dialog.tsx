"use client";
// The pre-launch check: the health score, each check with its result, one-click fixes, then the launch.
import { useEffect, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { CircleAlert, CircleCheck, CircleHelp, CircleX, HeartPulse, Loader2, TriangleAlert, Wrench } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, DialogFrame, DialogHeader } from "@/components/ui/dialog-frame";
import { api, failureText, type HealthCheckItem, type HealthReport, type HealthStatus } from "@/lib/api";
import { cn } from "@/lib/cn";
import { fixableCount, hasFixButton, PINNED_HEALTH_ITEMS, pinnedItems, scoreTone } from "@/lib/launch-rules";
import { instanceKeys } from "@/lib/query/instances";
import { invalidate } from "@/lib/query/shared";
import { toast } from "@/lib/stores/toast-store";

const STATUS_LOOK: Record<HealthStatus, { Icon: typeof CircleCheck; className: string; label: string }> = {
  ok: { Icon: CircleCheck, className: "text-success", label: "OK" },
  warning: { Icon: CircleAlert, className: "text-warning", label: "Warning" },
  error: { Icon: CircleX, className: "text-danger", label: "Error" },
  skipped: { Icon: CircleHelp, className: "text-muted", label: "Skipped" },
};

const TONE_CLASS = { success: "text-success", warning: "text-warning", danger: "text-danger" };

export function SmartLaunchDialog({
  instanceId,
  onClose,
  onLaunch,
}: {
  instanceId: string;
  onClose: () => void;
  onLaunch: () => void;
}) {
  const qc = useQueryClient();
  const [report, setReport] = useState<HealthReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [fixingAll, setFixingAll] = useState(false);
  const [fixingItem, setFixingItem] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let live = true;
    api.launch.checkHealth(instanceId).then(
      (answer) => {
        if (!live) return;
        setReport(answer);
        setError(null);
      },
      (e) => {
        if (live) setError(failureText(e, "Couldn't run the pre-launch check."));
      },
    );
    return () => {
      live = false;
    };
  }, [instanceId, attempt]);

  const busy = fixingAll || fixingItem !== null;

  const fixOne = async (item: HealthCheckItem) => {
    if (!item.fix) return;
    setFixingItem(item.id);
    try {
      toast.success(await api.crash.applyFix(instanceId, item.fix.action));
      await invalidate(qc, instanceKeys.all);
      const next = await api.launch.checkHealth(instanceId).catch(() => null);
      if (next) setReport(next);
    } catch (e) {
      toast.error(failureText(e, "That fix didn't work."));
    } finally {
      setFixingItem(null);
    }
  };

  const fixAll = async () => {
    setFixingAll(true);
    try {
      setReport(await api.launch.fixHealth(instanceId));
      setError(null);
    } catch (e) {
      setError(failureText(e, "Couldn't fix these automatically."));
    } finally {
      setFixingAll(false);
    }
  };

  const fixButton = (item: HealthCheckItem) =>
    hasFixButton(item) && (
      <Button size="sm" variant="ghost" disabled={busy} onClick={() => fixOne(item)} className="shrink-0">
        {fixingItem === item.id ? <Loader2 size={14} className="animate-spin" /> : <Wrench size={14} />}
        {item.fix?.label}
      </Button>
    );

  const pinned = pinnedItems(report);
  const fixable = fixableCount(report);

  return (
    <DialogFrame layer="launch" className="w-[560px]">
      <DialogHeader
        icon={
          <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-accent/15 text-accent">
            <HeartPulse size={20} />
          </span>
        }
        title="Tolvar Smart Launch"
      />
      <DialogBody>
        {error && (
          <div role="alert" className="flex items-center gap-3 rounded-xl border border-danger/30 bg-danger/10 p-3 text-danger">
            <span className="flex-1">{error}</span>
            <Button size="sm" variant="ghost" onClick={() => setAttempt((n) => n + 1)}>
              Retry
            </Button>
          </div>
        )}
        {!report && !error && (
          <p className="flex items-center gap-2 text-muted">
            <Loader2 size={16} className="animate-spin" /> Checking Java, RAM, disk space, and mods...
          </p>
        )}
        {report && (
          <>
            <div className="flex items-center gap-4" data-testid="health-score">
              <span className={cn("text-5xl font-bold tabular-nums", TONE_CLASS[scoreTone(report.score)])}>
                {report.score}
              </span>
              <div>
                <p className="font-semibold">Tolvar Health Score</p>
                <p className="text-muted">out of 100</p>
              </div>
            </div>
            {pinned.length > 0 && (
              <div className="rounded-xl border border-warning/30 bg-warning/10 p-3">
                <p className="mb-2 flex items-center gap-2 font-semibold text-warning">
                  <TriangleAlert size={16} /> Check this before you play
                </p>
                <ul className="flex flex-col gap-2">
                  {pinned.map((item) => (
                    <li key={item.id} className="flex items-center gap-3">
                      <span className="flex-1">
                        <span className="font-semibold">{item.label}:</span> {item.detail}
                      </span>
                      {fixButton(item)}
                    </li>
                  ))}
                </ul>
              </div>
            )}
            <ul className="flex flex-col gap-2" aria-label="Checks">
              {report.items.map((item) => {
                const look = STATUS_LOOK[item.status] ?? STATUS_LOOK.skipped;
                return (
                  <li key={item.id} className="flex items-center gap-3">
                    <look.Icon size={16} className={cn("shrink-0", look.className)} aria-label={look.label} />
                    <span className="flex-1">
                      {item.label} — {item.detail}
                    </span>
                    {!PINNED_HEALTH_ITEMS.has(item.id) && fixButton(item)}
                  </li>
                );
              })}
            </ul>
          </>
        )}
      </DialogBody>
      <DialogFooter className="gap-3 p-5">
        {fixable > 0 && (
          <Button variant="ghost" disabled={busy} onClick={fixAll}>
            {fixingAll ? <Loader2 size={14} className="animate-spin" /> : <Wrench size={14} />}
            {fixingAll ? "Fixing..." : `Fix All (${fixable})`}
          </Button>
        )}
        <span className="flex-1" />
        <Button variant="ghost" disabled={busy} onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={busy} onClick={onLaunch}>
          {pinned.length > 0 ? "Launch anyway" : "Launch"}
        </Button>
      </DialogFooter>
    </DialogFrame>
  );
}
