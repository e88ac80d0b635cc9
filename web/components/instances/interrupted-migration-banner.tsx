"use client";
// The warning of a version change that did not finish, with the way back and the way past it.
import { TriangleAlert } from "lucide-react";
import { Button } from "@/components/ui/controls";
import { failureText, type MinecraftInstance } from "@/lib/api";
import { useInterruptedMigration, useResolveInterrupted } from "@/lib/query/instances";
import { toast } from "@/lib/stores/toast-store";
import { useGameRuns } from "./instances-context";

// `enabled` false holds the check back (a card not yet on screen).
export function InterruptedMigrationBanner({ instance, enabled = true }: { instance: MinecraftInstance; enabled?: boolean }) {
  const marker = useInterruptedMigration(instance.id, enabled).data;
  const resolve = useResolveInterrupted(instance.id);
  const gameRuns = useGameRuns(instance.id);
  if (!marker) return null;

  const run = async (restore: boolean) => {
    try {
      await resolve.mutateAsync(restore);
      if (restore) toast.success("Restored the original instance.");
    } catch (e) {
      toast.error(failureText(e, restore ? "Couldn't restore." : "Couldn't dismiss this."));
    }
  };

  return (
    <div className="flex flex-col gap-2 rounded-xl border border-warning/40 bg-warning/10 p-3 text-xs" role="status">
      <p className="flex items-center gap-2 font-semibold text-warning">
        <TriangleAlert size={14} aria-hidden /> Incomplete migration detected
      </p>
      <p>
        {marker.source_version} → {marker.target_version} didn&apos;t finish (Tolvar closed mid-migration).
      </p>
      <div className="flex gap-2">
        <Button size="sm" variant="ghost" disabled={resolve.isPending || gameRuns} onClick={() => void run(true)}>
          Restore Original
        </Button>
        <Button size="sm" variant="ghost" disabled={resolve.isPending} onClick={() => void run(false)}>
          Dismiss
        </Button>
      </div>
    </div>
  );
}
