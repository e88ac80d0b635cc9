"use client";
// After a creation: offers to fetch the new instance's game files now, with the progress of its own downloads.
import { useState } from "react";
import { Check } from "lucide-react";
import { useQueryClient } from "@tanstack/react-query";
import { Button } from "@/components/ui/controls";
import { DialogBody, DialogFooter, ErrorLine } from "@/components/ui/dialog-frame";
import { api, failureText, type MinecraftInstance } from "@/lib/api";
import { cn } from "@/lib/cn";
import { installPromptText, installProgress } from "@/lib/instance-forms";
import { useDownloads } from "@/lib/query/downloads";
import { instanceKeys } from "@/lib/query/instances";
import { invalidate } from "@/lib/query/shared";
import { toast } from "@/lib/stores/toast-store";
import { useNativeEvent } from "@/lib/use-native-event";

export function InstallGameFilesPrompt({ instance, onDone }: { instance: MinecraftInstance; onDone: () => void }) {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [stage, setStage] = useState<string | null>(null);
  const qc = useQueryClient();
  const { tasks } = useDownloads();
  useNativeEvent<{ instance_id: string; stage: string }>("install://stage", (e) => {
    if (e.instance_id === instance.id) setStage(e.stage);
  });

  const download = async () => {
    setError(null);
    setRunning(true);
    try {
      await api.launch.ensureInstalled(instance.id);
      // The card's check was made before the files arrived.
      void invalidate(qc, instanceKeys.validation(instance.id));
      toast.success(`${instance.name} is ready to play.`);
      onDone();
    } catch (e) {
      setError(failureText(e, "Couldn't download this instance."));
    } finally {
      setRunning(false);
    }
  };

  const progress = installProgress(tasks, instance.id, stage);
  return (
    <>
      <DialogBody>
        <p>{installPromptText(instance)}</p>
        {running && (
          <div className="flex flex-col gap-2 rounded-xl border border-border p-3" aria-live="polite">
            <p className="font-semibold" data-testid="install-status">
              {progress.status}
            </p>
            <div className="h-2 overflow-hidden rounded-full bg-white/10">
              <div
                className={cn("h-full rounded-full bg-accent", progress.indeterminate && "w-1/3 animate-pulse")}
                style={progress.indeterminate ? undefined : { width: `${progress.percent}%` }}
              />
            </div>
            {progress.detail && (
              <p className="text-xs text-muted" data-testid="install-detail">
                {progress.detail}
              </p>
            )}
            {progress.lines.length > 0 && (
              <ul className="flex max-h-40 flex-col gap-1 overflow-y-auto text-xs" data-testid="install-tasks">
                {progress.lines.map((line) => (
                  <li key={line.id} className="flex items-center justify-between gap-2">
                    <span className="truncate">{line.name}</span>
                    {line.state === "failed" ? (
                      <span className="text-danger">Failed</span>
                    ) : line.state === "completed" ? (
                      <Check size={14} className="text-success" aria-label="Done" />
                    ) : (
                      <span className="text-muted">{line.state}%</span>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
        <ErrorLine text={error} />
      </DialogBody>
      <DialogFooter>
        <Button variant="ghost" disabled={running} onClick={onDone}>
          Skip for now
        </Button>
        <Button disabled={running} onClick={() => void download()}>
          {running ? "Downloading..." : "Download now"}
        </Button>
      </DialogFooter>
    </>
  );
}
