// Loading placeholders shown while their data loads, in the theme's pulsing placeholder look.
import { Skeleton } from "./controls";

export function SettingsGroupSkeleton() {
  return (
    <div className="glass-panel divide-y divide-border rounded-2xl" aria-hidden>
      {[0, 1, 2].map((i) => (
        <div key={i} className="flex items-center justify-between gap-6 p-5">
          <div className="flex flex-1 flex-col gap-2">
            <Skeleton className="h-4 w-1/3" />
            <Skeleton className="h-3 w-2/3" />
          </div>
          <Skeleton className="h-6 w-11 rounded-full" />
        </div>
      ))}
    </div>
  );
}

export function InstanceCardSkeleton() {
  return (
    <div className="glass-card flex flex-col gap-4 rounded-2xl p-4" aria-hidden>
      <div className="flex items-center gap-3">
        <Skeleton className="h-12 w-12 rounded-xl" />
        <div className="flex flex-1 flex-col gap-2">
          <Skeleton className="h-4 w-2/3" />
          <Skeleton className="h-3 w-1/2" />
        </div>
      </div>
      <Skeleton className="h-3 w-3/4" />
      <div className="flex gap-2">
        <Skeleton className="h-9 flex-1 rounded-xl" />
        <Skeleton className="h-9 w-9 rounded-xl" />
      </div>
    </div>
  );
}

export function ModCardSkeleton() {
  return (
    <div className="glass-card flex flex-col gap-3 rounded-2xl p-4" aria-hidden>
      <div className="flex items-center gap-3">
        <Skeleton className="h-14 w-14 rounded-xl" />
        <div className="flex flex-1 flex-col gap-2">
          <Skeleton className="h-4 w-2/3" />
          <Skeleton className="h-3 w-1/3" />
        </div>
      </div>
      <Skeleton className="h-3 w-full" />
      <Skeleton className="h-3 w-full" />
      <div className="flex items-center justify-between">
        <Skeleton className="h-3 w-20" />
        <Skeleton className="h-8 w-20 rounded-xl" />
      </div>
    </div>
  );
}
