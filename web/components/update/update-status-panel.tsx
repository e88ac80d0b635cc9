"use client";
// The compact update panel of the beta popover: one status line and one button.
import { Check, RefreshCw, TriangleAlert } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { cn } from "@/lib/cn";
import { checkForUpdates, installPendingUpdate, useUpdateStore, type UpdateState } from "@/lib/stores/update-store";

export function panelLine(state: UpdateState): string | null {
  switch (state.status) {
    case "idle":
      return "Check whether a newer beta is available.";
    case "checking":
      return "Checking for updates...";
    case "up-to-date":
      return "You're on the latest version.";
    case "downloading":
      return `Downloading v${state.version}... ${state.progress}%`;
    case "ready":
      return `v${state.version} is downloaded and ready to install.`;
    case "installing":
      return "Installing...";
    case "error":
      return state.message;
    default:
      return null;
  }
}

export function UpdateStatusPanel() {
  const state = useUpdateStore((s) => s.state);
  const line = panelLine(state);
  const status = state.status;
  return (
    <div data-testid="update-status-panel" className="mt-4 rounded-xl border border-border p-3">
      {line && (
        <p className={cn("flex items-center gap-2 text-xs", status === "error" ? "text-danger" : "text-muted")}>
          {status === "up-to-date" && <Check size={14} className="text-success" />}
          {status === "error" && <TriangleAlert size={14} />}
          <span>{line}</span>
        </p>
      )}
      {status === "ready" ? (
        <Button size="sm" className="mt-2 w-full" onClick={() => void installPendingUpdate()}>
          Restart to update
        </Button>
      ) : (
        <Button
          size="sm"
          variant="ghost"
          className="mt-2 w-full"
          disabled={status === "checking" || status === "downloading" || status === "installing"}
          onClick={() => void checkForUpdates()}
        >
          <RefreshCw size={14} className={cn(status === "checking" && "animate-spin")} />
          Check for updates
        </Button>
      )}
    </div>
  );
}
