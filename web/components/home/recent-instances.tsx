"use client";
// Up to five other instances, newest first, each with its own Play button.
import Link from "next/link";
import { LaunchButton } from "@/components/launch/launch-button";
import type { MinecraftInstance } from "@/lib/api";
import { timeAgo } from "@/lib/format";
import { loaderLabel, recentInstances } from "@/lib/launch-rules";
import { useInstalledMods } from "@/lib/query/content";

export function RecentInstanceCard({ instance }: { instance: MinecraftInstance }) {
  const mods = useInstalledMods(instance.id).data?.length ?? 0;
  return (
    <div className="glass-card flex w-56 shrink-0 flex-col gap-1 rounded-2xl p-4" aria-label={instance.name} role="group">
      <p className="truncate font-semibold">{instance.name}</p>
      <p className="truncate text-xs text-muted">
        {loaderLabel(instance)} · {instance.minecraft_version}
      </p>
      <p className="text-xs text-muted">{mods} mods</p>
      <p className="text-xs text-muted">{instance.last_played ? timeAgo(instance.last_played) : "Never played"}</p>
      <div className="mt-2">
        <LaunchButton instance={instance} size="sm" variant="ghost" />
      </div>
    </div>
  );
}

export function RecentInstances({ instances, shownId }: { instances: MinecraftInstance[]; shownId: string | null }) {
  const others = recentInstances(instances, shownId);
  if (others.length === 0) return null;
  return (
    <section aria-labelledby="recent-instances" className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 id="recent-instances" className="text-lg font-bold">
          Recent Instances
        </h2>
        <Link prefetch={false} href="/instances" className="text-sm text-muted hover:text-foreground">
          View all →
        </Link>
      </div>
      <div className="flex gap-3 overflow-x-auto pb-2">
        {others.map((i) => (
          <RecentInstanceCard key={i.id} instance={i} />
        ))}
      </div>
    </section>
  );
}
