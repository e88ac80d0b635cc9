"use client";
// The console's line about a launch asked from this page: what the preparation is doing, or why it failed.
import { useState } from "react";
import { Loader2, X } from "lucide-react";
import { installProgress } from "@/lib/instance-forms";
import { useDownloads } from "@/lib/query/downloads";
import { useLaunchAttempts, type LaunchAttempt } from "@/lib/stores/launch-store";
import { useNativeEvent } from "@/lib/use-native-event";

export function useLaunchAttempt(instanceId: string): LaunchAttempt | null {
  return useLaunchAttempts((s) => s.attempts[instanceId] ?? null);
}

function Preparing({ instanceId }: { instanceId: string }) {
  const [stage, setStage] = useState<string | null>(null);
  const { tasks } = useDownloads();
  useNativeEvent<{ instance_id: string; stage: string }>("install://stage", (e) => {
    if (e.instance_id === instanceId) setStage(e.stage);
  });
  const progress = installProgress(tasks, instanceId, stage);
  return (
    <div className="flex items-center gap-2 text-muted" aria-live="polite">
      <Loader2 size={14} className="shrink-0 animate-spin text-accent" aria-hidden />
      <span className="font-semibold text-foreground">{progress.status}</span>
      {progress.detail && <span className="truncate">{progress.detail}</span>}
    </div>
  );
}

export function LaunchStatus({ instanceId, attempt }: { instanceId: string; attempt: LaunchAttempt }) {
  const clear = useLaunchAttempts((s) => s.clear);
  return (
    <div data-testid="launch-status" className="border-b border-border px-5 py-2 text-xs">
      {attempt.phase === "preparing" ? (
        <Preparing instanceId={instanceId} />
      ) : (
        <div role="alert" className="flex items-start gap-2 text-danger">
          <span className="min-w-0 flex-1">
            <span className="font-semibold">Launch failed</span> — {attempt.message}
          </span>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={() => clear(instanceId)}
            className="shrink-0 text-muted hover:text-foreground"
          >
            <X size={14} />
          </button>
        </div>
      )}
    </div>
  );
}
