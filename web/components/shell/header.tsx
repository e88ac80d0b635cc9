"use client";
// The signed-in header: section name on the left; downloads, network, memory and the account menu on the right.
import Link from "next/link";
import { usePathname } from "next/navigation";
import { Download } from "lucide-react";
import { AccountMenu } from "@/components/account/account-menu";
import { cn } from "@/lib/cn";
import { memoryFigure } from "@/lib/format";
import { networkState, sectionName } from "@/lib/shell-rules";
import type { NetworkStatus } from "@/lib/api";
import { percentOf, useDownloads } from "@/lib/query/downloads";
import { useInstance } from "@/lib/query/instances";
import { useNetworkStatus } from "@/lib/query/network";
import { useSystemMemory } from "@/lib/query/system";
import { useAppStore } from "@/lib/stores/app-store";

const NETWORK_LOOK: Record<NetworkStatus["state"], { label: string; dot: string }> = {
  online: { label: "ONLINE", dot: "bg-success" },
  offline: { label: "OFFLINE", dot: "bg-muted" },
  connecting: { label: "CONNECTING", dot: "bg-warning animate-pulse" },
  limited: { label: "LIMITED", dot: "bg-warning" },
};

function DownloadChip() {
  const { active } = useDownloads();
  if (active.length === 0) {
    return (
      <Link prefetch={false} href="/downloads" aria-label="Downloads" className="text-muted hover:text-foreground">
        <Download size={18} />
      </Link>
    );
  }
  const first = active[0];
  return (
    <Link
      prefetch={false}
      href="/downloads"
      data-testid="download-chip"
      className="glass-pill flex max-w-[240px] items-center gap-2 rounded-full px-3 py-1 text-xs"
    >
      <Download size={14} className="shrink-0 text-accent" />
      <span className="truncate">{first.name}</span>
      <span className="font-semibold">{percentOf(first)}%</span>
      {active.length > 1 && <span className="text-muted">+{active.length - 1}</span>}
    </Link>
  );
}

function NetworkIndicator() {
  const { data } = useNetworkStatus();
  const look = NETWORK_LOOK[networkState(data)];
  return (
    <span data-testid="network-indicator" className="flex items-center gap-2 text-[11px] font-semibold tracking-wider">
      <span className={cn("h-2 w-2 rounded-full", look.dot)} />
      {look.label}
    </span>
  );
}

function MemoryFigure() {
  const { data: memory } = useSystemMemory();
  const selected = useAppStore((s) => s.selectedInstanceId);
  const { data: instance } = useInstance(selected);
  if (!memory) return null;
  return (
    <span data-testid="memory-figure" className="text-[11px] font-semibold tracking-wider text-muted">
      {memoryFigure(memory.total_mb, instance?.memory_mb)}
    </span>
  );
}

export function Header() {
  const pathname = usePathname() ?? "/";
  return (
    <header className="relative z-30 flex h-16 shrink-0 items-center justify-between border-b border-border px-6">
      <div className="flex items-center gap-2 text-xs font-bold tracking-[0.2em]">
        <span>TOLVAR</span>
        <span className="text-muted">/</span>
        <span className="text-muted" data-testid="section-name">
          {sectionName(pathname)}
        </span>
      </div>
      <div className="flex items-center gap-5">
        <DownloadChip />
        <NetworkIndicator />
        <MemoryFigure />
        <span className="h-8 w-px bg-border" />
        <AccountMenu />
      </div>
    </header>
  );
}
