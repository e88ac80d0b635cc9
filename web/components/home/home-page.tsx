"use client";
// The home page: a greeting, the selected instance large, and the other recent instances.
import { useInstances } from "@/lib/query/instances";
import { shownInstance } from "@/lib/launch-rules";
import { useAppStore } from "@/lib/stores/app-store";
import { RecentInstances } from "./recent-instances";
import { SelectedInstancePanel } from "./selected-instance-panel";

export function HomePage() {
  const query = useInstances();
  const instances = query.data ?? [];
  const selectedId = useAppStore((s) => s.selectedInstanceId);
  const shown = shownInstance(instances, selectedId);
  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-6 p-6">
      <div>
        <h1 className="text-3xl font-bold">Ready to play?</h1>
        <p className="text-muted">Launch Minecraft and jump back into your world.</p>
      </div>
      <SelectedInstancePanel instance={shown} instances={instances} loading={query.isPending} />
      <RecentInstances instances={instances} shownId={shown?.id ?? null} />
    </div>
  );
}
